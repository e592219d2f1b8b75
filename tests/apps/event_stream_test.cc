// The event stream's own rules in-process, on a log reader of the test's own: what a batch
// sends for a view, the heartbeat, the idle limit, the end of a session and the stop.
#include "http/event_stream.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvo::http {
namespace {

PriorityLogEntry Row(int32_t fid, int32_t save, int32_t line) {
  return {DateTime::FromCivil(2026, 12, 18, 9, 30, 0), "li", line, 1, 2, fid, save};
}

TEST(EventStreamTest, ABatchSendsTheShownLinesOfEachSaveAndMovesPastTheRest) {
  LogBatch batch;
  batch.rows = {Row(4, 4, 10), Row(5, 4, 11), Row(6, 6, 12), Row(7, 7, 13), Row(8, 7, 14)};
  static const struct {
    std::set<int32_t> shown;
    int events;
    const char* text;
  } cases[] = {
      {{10},
       1,
       "id: 5\ndata: "
       "{\"lines\":[{\"FWBInterID\":10,\"new\":2,\"old\":1}],\"save\":4,\"time\":\"2026-12-18T09:"
       "30:00\",\"user\":\"li\"}\n\n"},
      {{10, 13}, 2, nullptr},
      {{}, 0, ""},
  };
  for (const auto& c : cases) {
    batch.shown = c.shown;
    int32_t cursor = 3;
    int sent = 0;
    const std::string text = EventsText(batch, cursor, &sent);
    EXPECT_EQ(cursor, 8) << "the cursor passes saves that send nothing";
    EXPECT_EQ(sent, c.events);
    if (c.text) {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(text.find("\"FWBInterID\":11"), std::string::npos) << "a line the view lacks";
  }
}

TEST(EventStreamTest, HeartbeatIdleLimitSessionAndStopEndStreams) {
  EventLimits limits;
  limits.poll = std::chrono::milliseconds(5);
  limits.heartbeat = std::chrono::milliseconds(20);
  limits.idle = std::chrono::milliseconds(150);
  const LogReader nothing = [](int32_t) { return LogBatch{}; };

  {  // idle: heartbeats, then the end
    EventHub hub(limits);
    std::string text;
    hub.Run(
        0, nothing, [] { return true; },
        [&](std::string_view d) {
          text += d;
          return true;
        });
    EXPECT_EQ(text.rfind("retry: 2000\nid: 0\nevent: ready\n", 0), 0u) << text;
    EXPECT_NE(text.find(": heartbeat\n\n"), std::string::npos) << text;
  }
  {  // the session ends: the next heartbeat ends the stream
    EventHub hub(limits);
    limits.idle = std::chrono::hours(1);
    int checks = 0;
    hub.Run(
        0, nothing, [&] { return ++checks < 3; }, [](std::string_view) { return true; });
    EXPECT_EQ(checks, 3);
  }
  {  // the client is gone: the first write that fails ends it
    EventHub hub(limits);
    int writes = 0;
    hub.Run(
        0, nothing, [] { return true; }, [&](std::string_view) { return ++writes < 2; });
    EXPECT_EQ(writes, 2);
  }
  {  // Stop ends a running stream and refuses new ones
    EventHub hub(limits);
    EventHub::Place place = hub.Open("li");
    ASSERT_TRUE(place);
    std::thread stream([&] {
      hub.Run(
          0, nothing, [] { return true; }, [](std::string_view) { return true; });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    hub.Stop();
    stream.join();
    EXPECT_FALSE(hub.Open("li"));
  }
}

TEST(EventStreamTest, PlacesAreCountedPerUserAndInAll) {
  EventLimits limits;
  limits.per_user = 2;
  limits.total = 3;
  EventHub hub(limits);
  EventHub::Place a1 = hub.Open("a"), a2 = hub.Open("a");
  EXPECT_TRUE(a1 && a2);
  EXPECT_FALSE(hub.Open("a"));
  EventHub::Place b1 = hub.Open("b");
  EXPECT_TRUE(b1);
  EXPECT_FALSE(hub.Open("c")) << "the total";
  a1.reset();
  EventHub::Place c1 = hub.Open("c");
  EXPECT_TRUE(c1);
  EXPECT_NE(hub.MetricsText().find("orvo_event_streams_open 3"), std::string::npos)
      << hub.MetricsText();
}

}  // namespace
}  // namespace orvo::http
