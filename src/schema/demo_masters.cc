// Master data of the demo database: departments, work centres and their groups, teams,
// employees, devices, units, items, operations and time units.
#include <algorithm>
#include <stdexcept>

#include "schema/demo_data.h"
#include "schema/demo_vocabulary.h"

namespace orvo::schema {
namespace {

// Id ranges, so that an id tells its table at a glance.
constexpr int32_t kGroupBase = 100;        // t_item class 14, FDetail 0
constexpr int32_t kWorkCenterBase = 1000;  // t_WorkCenter and t_item class 14, FDetail 1
constexpr int32_t kOperationBase = 5000;   // t_SubMessage type 61
constexpr int32_t kTeamBase = 6000;        // t_SubMessage type 62
constexpr int32_t kTimeUnitBase = 7000;    // t_SubMessage type 63
constexpr int32_t kPostBase = 8000;        // t_SubMessage type 64 (posts, not teams)
constexpr int32_t kEmployeeBase = 10000;
constexpr int32_t kDeviceBase = 20000;
constexpr int32_t kItemBase = 30000;

std::string Pad(int64_t n, int width) {
  std::string s = std::to_string(n);
  return std::string(width > static_cast<int>(s.size()) ? width - s.size() : 0, '0') + s;
}

int32_t ToInt(const std::string& s) { return static_cast<int32_t>(std::stol(s)); }

// Writes the master data one group of tables at a time, in a fixed order: every writer draws
// from the same random sequence, so the order decides the data a seed gives.
class MastersWriter {
 public:
  MastersWriter(sqlite3* db, Rng& rng, GenerateSummary& summary)
      : db_(db), rng_(rng), summary_(summary), v_(DemoVocabulary()) {}

  Masters Write() {
    Departments();
    WorkCentres();
    OperationsAndTimeUnits();
    Employees();
    UnitsAndItems();
    return std::move(m_);
  }

 private:
  // A creation time some day in the 500 days after the base day, in working hours.
  DateTime Created() {
    return At(kBaseDay + static_cast<int32_t>(rng_.Between(0, 500)),
              rng_.Between(8, 17) * 3600000 + rng_.Between(0, 3599) * 1000);
  }

  // Departments, each also an item of class 2.
  void Departments() {
    Inserter departments(db_, "t_Department",
                         {"FItemID", "FNumber", "FName", "FShortNumber", "FDeleted", "FCreateDate"},
                         summary_);
    Inserter items(db_, "t_item", kItemColumns, summary_);
    for (const auto& d : v_.Records("department")) {
      ++dept_count_;
      dept_ids_[d.at(0)] = dept_count_;
      departments.Row({dept_count_, d.at(0), d.at(1), d.at(0), int16_t{0}, Created()});
      items.Row({dept_count_, 2, d.at(0), d.at(1), d.at(0), 0, int16_t{1}, int16_t{1}, int16_t{0},
                 d.at(1), Created()});
    }
  }

  // Work-centre groups with their teams, work centres and devices; a deleted work centre and
  // group, a deleted team and a detail row of type 62.
  void WorkCentres() {
    Inserter items(db_, "t_item", kItemColumns, summary_);
    Inserter centers(db_, "t_WorkCenter",
                     {"FItemID", "FNumber", "FName", "FShortNumber", "FParentID", "FDeptID",
                      "FCapacity", "FDeleted", "FCreateDate"},
                     summary_);
    Inserter messages(db_, "t_SubMessage", kMessageColumns, summary_);
    Inserter devices(db_, "t_Resource",
                     {"FInterID", "FNumber", "FName", "FModel", "FWorkCenterID", "FCapacity",
                      "FPurchaseDate", "FCreateDate"},
                     summary_);
    int32_t group_id = kGroupBase, center_id = kWorkCenterBase, team_id = kTeamBase,
            device_id = kDeviceBase;
    int group_no = 0;
    for (const auto& g : v_.Records("group")) {
      if (g.size() != 5) throw std::logic_error("demo data: a group needs five fields");
      ++group_no;
      ++group_id;
      const std::string& group_name = g[0];
      const std::string group_number = "WG" + Pad(group_no, 2);
      items.Row({group_id, 14, group_number, group_name, "G" + Pad(group_no, 2), 0, int16_t{1},
                 int16_t{0}, int16_t{0}, group_name, Created()});
      std::vector<int32_t> group_teams;
      for (const std::string& team : SplitFields(g[3], ',')) {
        ++team_id;
        messages.Row({team_id, 62, "T" + Pad(team_id - kTeamBase, 3), team, int16_t{0}, int16_t{0},
                      Created()});
        group_teams.push_back(team_id);
        all_teams_.push_back(team_id);
      }
      int center_no = 0;
      for (const std::string& center : SplitFields(g[2], ',')) {
        ++center_no;
        ++center_id;
        const std::string number = group_number + "." + Pad(center_no, 2);
        const std::string short_number = "WC" + Pad(center_id - kWorkCenterBase, 3);
        // One work centre has lost its department (its department name reads as null).
        const int32_t dept = center_id == kWorkCenterBase + 5 ? 0 : dept_ids_.at(g[1]);
        centers.Row({center_id, number, center, short_number, group_id, dept,
                     Qty(rng_.Between(8, 24) * 1000), int16_t{0}, Created()});
        items.Row({center_id, 14, number, center, short_number, group_id, int16_t{2}, int16_t{1},
                   int16_t{0}, group_name + "_" + center, Created()});
        Masters::WorkCenter wc;
        wc.id = center_id;
        wc.teams = group_teams;
        for (const std::string& device : SplitFields(g[4], ',')) {
          if (!rng_.Percent(70)) continue;
          ++device_id;
          const size_t blank = device.find(' ');
          const std::string kind = device.substr(0, blank);
          const std::string model = blank == std::string::npos ? "" : device.substr(blank + 1);
          devices.Row({device_id, "EQ" + Pad(device_id - kDeviceBase, 4),
                       kind + "-" + Pad(device_id - kDeviceBase, 2), model, center_id,
                       Qty(rng_.Between(1, 4) * 1000),
                       At(kBaseDay - static_cast<int32_t>(rng_.Between(100, 2000)), 0), Created()});
          wc.devices.push_back(device_id);
        }
        m_.work_centers.push_back(std::move(wc));
      }
    }
    // A deleted work centre and a deleted group: the lists leave them out.
    ++center_id;
    centers.Row({center_id, v_.One("retired_center", 0), v_.One("retired_center", 1), "WC999",
                 kGroupBase + 1, 1, Qty(0), int16_t{1}, Created()});
    ++group_id;
    items.Row({group_id, 14, v_.One("retired_group", 0), v_.One("retired_group", 1), "G99", 0,
               int16_t{1}, int16_t{0}, int16_t{1}, v_.One("retired_group", 1), Created()});
    // A deleted team and a detail row of type 62: their employees are still listed.
    deleted_team_ = ++team_id;
    messages.Row({deleted_team_, 62, "T" + Pad(deleted_team_ - kTeamBase, 3),
                  v_.One("retired_team"), int16_t{1}, int16_t{0}, Created()});
    detail_team_ = ++team_id;
    messages.Row({detail_team_, 62, "T" + Pad(detail_team_ - kTeamBase, 3), v_.One("detail_team"),
                  int16_t{0}, int16_t{1}, Created()});
  }

  // Operations, time units and a post.
  void OperationsAndTimeUnits() {
    Inserter messages(db_, "t_SubMessage", kMessageColumns, summary_);
    int32_t op_id = kOperationBase;
    for (const std::string& op : v_.Words("operations")) {
      ++op_id;
      messages.Row({op_id, 61, "OP" + Pad(op_id - kOperationBase, 3), op, int16_t{0}, int16_t{1},
                    Created()});
      m_.operations.push_back(op_id);
    }
    int32_t time_unit_id = kTimeUnitBase;
    for (const auto& u : v_.Records("time_unit")) {
      ++time_unit_id;
      messages.Row({time_unit_id, 63, u.at(0), u.at(1), int16_t{0}, int16_t{1}, Created()});
    }
    if (time_unit_id < kTimeUnitBase + 2) {
      throw std::logic_error("demo data: two time units needed");
    }
    m_.minute_unit = kTimeUnitBase + 1;
    m_.hour_unit = kTimeUnitBase + 2;
    post_ = kPostBase + 1;
    messages.Row(
        {post_, 64, v_.One("post", 0), v_.One("post", 1), int16_t{0}, int16_t{1}, Created()});
  }

  // Employees: most in a team; some in none, in a post, deleted, or in the odd teams above.
  void Employees() {
    Inserter emps(
        db_, "t_Emp",
        {"FItemID", "FNumber", "FName", "FShortNumber", "FProfessionalGroup", "FDepartmentID",
         "FGender", "FBirthday", "FHireDate", "FPhone", "FDeleted", "FCreateDate"},
        summary_);
    int32_t emp_id = kEmployeeBase;
    auto add_emp = [&](int32_t group, int16_t deleted) {
      ++emp_id;
      const std::string number = "E" + Pad(emp_id - kEmployeeBase, 4);
      emps.Row({emp_id, number, PersonName(rng_), Pad(emp_id - kEmployeeBase, 4), group,
                static_cast<int32_t>(rng_.Between(1, dept_count_)),
                static_cast<int16_t>(rng_.Between(1, 2)),
                At(DateTime::FromCivil(1965, 1, 1).day_serial() +
                       static_cast<int32_t>(rng_.Between(0, 365 * 35)),
                   0),
                At(DateTime::FromCivil(2005, 1, 1).day_serial() +
                       static_cast<int32_t>(rng_.Between(0, 365 * 19)),
                   0),
                "139" + Pad(rng_.Between(0, 99999999), 8), deleted, Created()});
      if (deleted == 0 && group >= kTeamBase && group < kTimeUnitBase) {
        m_.team_members[group].push_back(emp_id);
      }
    };
    for (int32_t team : all_teams_) {
      const int64_t n = rng_.Between(5, 10);
      for (int64_t i = 0; i < n; ++i) add_emp(team, 0);
    }
    add_emp(all_teams_.front(), 1);
    for (int i = 0; i < 4; ++i) add_emp(0, 0);
    add_emp(post_, 0);
    add_emp(post_, 0);
    add_emp(deleted_team_, 0);
    add_emp(detail_team_, 0);
    for (int i = 0; i < 5; ++i) m_.billers.push_back(kEmployeeBase + 1 + i);
  }

  // Units, and items made of them.
  void UnitsAndItems() {
    Inserter units(db_, "t_MeasureUnit",
                   {"FMeasureUnitID", "FNumber", "FName", "FUnitGroupID", "FCoefficient",
                    "FStandard", "FPrecision"},
                   summary_);
    std::map<int32_t, std::vector<int32_t>> unit_groups;  // group -> units
    std::map<int32_t, int32_t> group_of;
    for (const auto& u : v_.Records("unit")) {
      const int32_t id = ToInt(u.at(0)), group = ToInt(u.at(3));
      units.Row({id, u.at(1), u.at(2), group, Qty(static_cast<int64_t>(ToInt(u.at(4))) * 1000),
                 static_cast<int16_t>(ToInt(u.at(5))), static_cast<int16_t>(group == 1 ? 0 : 3)});
      unit_groups[group].push_back(id);
      group_of[id] = group;
    }
    // An order is mostly made out in its item's unit, now and then in another of the same
    // group (a dozen, a box, a tonne), whose coefficient then scales the run time.
    auto order_units = [&](int32_t unit) {
      std::vector<int32_t> out(4, unit);
      for (int32_t other : unit_groups[group_of.at(unit)]) {
        if (other != unit) out.push_back(other);
      }
      return out;
    };

    Inserter icitems(db_, "t_ICItem",
                     {"FItemID", "FNumber", "FName", "FShortNumber", "FModel", "FUnitID",
                      "FQtyDecimal", "FErpClsID", "FHelpCode", "FNetWeight", "FCreateDate"},
                     summary_);
    // Units by role: pieces, sets and machines for parts; kilograms and metres for raw material.
    const std::vector<int32_t> part_units = {1, 1, 1, 1, 1, 1, 1, 1, 3, 4};
    const std::vector<int32_t> raw_units = {7, 9};
    int32_t item_id = kItemBase;
    for (int cls = 1; cls <= 4; ++cls) {
      for (int i = 1; i <= 60; ++i) {
        ++item_id;
        const std::string& part = rng_.Pick(v_.Words("parts"));
        const int32_t unit = cls == 4 ? rng_.Pick(raw_units) : rng_.Pick(part_units);
        const int qty_decimal = group_of.at(unit) == 1 ? 0 : 2;
        const std::string number =
            std::to_string(cls) + ".0" + std::to_string(1 + i % 3) + "." + Pad(i, 3);
        const std::string model = rng_.Pick(v_.Words("materials")) + " Φ" +
                                  std::to_string(rng_.Between(10, 300)) + "×" +
                                  std::to_string(rng_.Between(20, 1500));
        icitems.Row({item_id, number, part + (cls == 4 ? v_.One("raw_material_suffix") : ""),
                     Pad(item_id - kItemBase, 4), i % 17 == 0 ? Variant::Null() : Variant(model),
                     unit, static_cast<int16_t>(qty_decimal), cls == 4 ? 1 : 2, "",
                     Qty(rng_.Between(100, 90000)), Created()});
        m_.items.push_back({item_id, unit, qty_decimal});
        if (!m_.order_units.count(unit)) m_.order_units[unit] = order_units(unit);
      }
    }
  }

  inline static const std::vector<std::string> kItemColumns = {
      "FItemID", "FItemClassID", "FNumber",  "FName",       "FShortNumber", "FParentID",
      "FLevel",  "FDetail",      "FDeleted", "FFullNumber", "FCreateDate"};
  inline static const std::vector<std::string> kMessageColumns = {
      "FInterID", "FTypeID", "FID", "FName", "FDeleted", "FDetail", "FCreateDate"};
  inline static const int32_t kBaseDay = DateTime::FromCivil(2024, 3, 1).day_serial();

  sqlite3* db_;
  Rng& rng_;
  GenerateSummary& summary_;
  const Vocabulary& v_;
  Masters m_;
  std::map<std::string, int32_t> dept_ids_;  // department number -> id
  int32_t dept_count_ = 0;
  std::vector<int32_t> all_teams_;  // in the order written
  int32_t deleted_team_ = 0;
  int32_t detail_team_ = 0;
  int32_t post_ = 0;
};

}  // namespace

Masters WriteMasters(sqlite3* db, Rng& rng, GenerateSummary& summary) {
  return MastersWriter(db, rng, summary).Write();
}

}  // namespace orvo::schema
