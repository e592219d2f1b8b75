// The client-side record set: all rows read at Open, readable after it is detached.
#include "orvo/recordset.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "platform/db/collections.h"
#include "platform/db/connection.h"

namespace orvo {

using db::RaiseClosed;

Variant FieldView::ToVariant() const {
  switch (type) {
    case VarType::kNull:
      return Variant::Null();
    case VarType::kInt16:
      return Variant(static_cast<int16_t>(integer));
    case VarType::kInt32:
      return Variant(static_cast<int32_t>(integer));
    case VarType::kInt64:
      return Variant(integer);
    case VarType::kBool:
      return Variant(integer != 0);
    case VarType::kDouble:
      return Variant(real);
    case VarType::kDecimal:
      return Variant(decimal);
    case VarType::kDate:
      return Variant(date);
    case VarType::kText:
      return Variant(text);
    default:
      return other != nullptr ? *other : Variant();
  }
}

// ---- RecordRows ----

namespace {

static_assert(std::is_trivially_copyable_v<DateTime> && sizeof(DateTime) == 8);

// The byte before each value: its VarType in the low bits, and one flag.
constexpr uint8_t kTypeMask = 0x0f;
constexpr uint8_t kFlag = 0x10;  // a text: by its number among the distinct texts;
                                 // a decimal: the unscaled value in 16 raw bytes

// A distinct text: its offset in the arena in the high 40 bits, its length in the low 24.
constexpr int kLengthBits = 24;
constexpr uint64_t kMaxIndexedLength = (uint64_t{1} << kLengthBits) - 1;
constexpr uint64_t kMaxIndexedOffset = uint64_t{1} << (64 - kLengthBits);

// Rows go into blocks of about this size; a row never spans two blocks, so that a block can be
// added without moving the others.
constexpr size_t kBlockSize = size_t{1} << 16;
constexpr size_t kFirstBlockSize = size_t{1} << 12;
constexpr int kOffsetBits = 40;

// After this many texts of a column, a column whose texts were nearly all new is no longer
// looked up (numbers of bills and the like): the look-up would cost more than it saves.
constexpr uint32_t kTrialTexts = 4096;
// A column's look-up holds at most this many distinct texts; further new ones are kept as they
// come. The look-up pays where a column repeats a few texts (units, teams, items); a column of
// thousands (numbers of bills) would make every look-up a miss of the processor's caches for a
// few bytes saved.
constexpr size_t kMaxDistinctTexts = 1024;

uint64_t ZigZag(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
int64_t UnZigZag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

// The most bytes one field takes in a row: its type byte and two variable-length numbers, or a
// decimal's type, scale and 16 raw bytes.
constexpr size_t kMaxFieldBytes = 24;

char* PutVarint(char* p, uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<char>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<char>(v);
  return p;
}

// A decimal of at most 64 bits: its unscaled value is `significant` followed by `zeros` zeros.
char* PutDecimal(char* p, int scale, int zeros, int64_t significant) {
  *p++ = static_cast<char>(VarType::kDecimal);
  *p++ = static_cast<char>(scale);
  *p++ = static_cast<char>(zeros);
  return PutVarint(p, ZigZag(significant));
}

// 10 to the power of 0 to 38.
constexpr auto kPowersOfTen = [] {
  std::array<__int128, 39> p{};
  p[0] = 1;
  for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

uint64_t ReadVarint(const char*& p) {
  uint64_t v = 0;
  int shift = 0;
  for (;;) {
    const auto b = static_cast<uint8_t>(*p++);
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return v;
    shift += 7;
  }
}

}  // namespace

// The distinct texts, found by their content: an open-addressing table of their numbers, each
// slot holding 32 bits of the text's hash (which also place it) and its number + 1 (0: empty).
struct RecordRows::TextIndex {
  struct ColumnTrial {
    uint32_t added = 0;
    uint32_t found = 0;
  };
  // The distinct texts of one column: each column of a list holds texts of its own kind (units,
  // names, numbers), so that a table a column keeps its look-ups in a small part of memory.
  struct Table {
    // Made on the column's first text, so that a result without text costs nothing.
    std::vector<uint64_t> slots;
    size_t used = 0;

    // The slot of `text`: the one holding it, or the empty one where it goes.
    template <class TextOf>
    uint64_t& Slot(std::string_view text, uint32_t hash, const TextOf& text_of) {
      // Small at first: a short list takes little memory; the table doubles as it fills.
      if (slots.empty()) slots.assign(64, 0);
      const size_t mask = slots.size() - 1;
      for (size_t i = hash & mask;; i = (i + 1) & mask) {
        uint64_t& slot = slots[i];
        if (slot == 0) return slot;
        if (static_cast<uint32_t>(slot >> 32) == hash &&
            text_of(static_cast<uint32_t>(slot) - 1) == text) {
          return slot;
        }
      }
    }
    void Grow() {
      std::vector<uint64_t> old(slots.size() * 2, 0);
      old.swap(slots);
      const size_t mask = slots.size() - 1;
      for (uint64_t slot : old) {
        if (slot == 0) continue;
        size_t i = (slot >> 32) & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = slot;
      }
    }
  };
  std::vector<ColumnTrial> trials;
  std::vector<Table> tables;

  // A short hash, read 8 bytes at a time: most texts of a list are names and numbers of a few
  // to a few dozen bytes.
  static uint32_t HashOf(std::string_view text) {
    constexpr uint64_t kMul = 0x9e3779b97f4a7c15;
    const char* p = text.data();
    size_t n = text.size();
    auto load8 = [](const char* at) {
      uint64_t v;
      std::memcpy(&v, at, sizeof v);
      return v;
    };
    auto load4 = [](const char* at) {
      uint32_t v;
      std::memcpy(&v, at, sizeof v);
      return uint64_t{v};
    };
    uint64_t h = n * kMul;
    if (n >= 8) {
      for (; n > 8; p += 8, n -= 8) {
        h = (h ^ load8(p)) * kMul;
        h ^= h >> 29;
      }
      h ^= load8(p + n - 8);  // the last 8 bytes, overlapping those before
    } else if (n >= 4) {
      h ^= (load4(p) << 32) | load4(p + n - 4);
    } else if (n > 0) {
      h ^= (uint64_t{static_cast<uint8_t>(p[0])} << 16) |
           (uint64_t{static_cast<uint8_t>(p[n / 2])} << 8) | static_cast<uint8_t>(p[n - 1]);
    }
    h *= kMul;
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93;
    return static_cast<uint32_t>(h ^ (h >> 32));
  }
};

RecordRows::RecordRows(size_t columns)
    : columns_(columns), text_index_(std::make_unique<TextIndex>()) {
  text_index_->trials.resize(columns);
  text_index_->tables.resize(columns);
}

RecordRows::RecordRows(size_t columns, const std::vector<std::vector<Variant>>& rows)
    : RecordRows(columns) {
  for (const auto& row : rows) {
    for (size_t i = 0; i < columns; ++i) {
      if (i < row.size())
        Add(row[i]);
      else
        AddNull();
    }
    EndRow();
  }
  Seal();
}

RecordRows::~RecordRows() = default;

RecordRows::RecordRows(RecordRows&& o) noexcept { *this = std::move(o); }

RecordRows& RecordRows::operator=(RecordRows&& o) noexcept {
  if (this != &o) {
    columns_ = std::exchange(o.columns_, 0);
    fields_in_row_ = std::exchange(o.fields_in_row_, 0);
    // The blocks' bytes stay where they are when the blocks move (each is far beyond a short
    // string), so the pointers into the last one stay good.
    blocks_ = std::move(o.blocks_);
    o.blocks_.clear();
    row_begin_ = std::exchange(o.row_begin_, nullptr);
    at_ = std::exchange(o.at_, nullptr);
    end_ = std::exchange(o.end_, nullptr);
    row_starts_ = std::move(o.row_starts_);
    texts_ = std::move(o.texts_);
    text_places_ = std::move(o.text_places_);
    others_ = std::move(o.others_);
    text_index_ = std::move(o.text_index_);
  }
  return *this;
}

inline std::string_view RecordRows::Text(uint64_t number) const {
  const uint64_t place = text_places_[number];
  return std::string_view(texts_.data() + (place >> kLengthBits), place & kMaxIndexedLength);
}

size_t RecordRows::memory_size() const {
  size_t n = texts_.capacity() + row_starts_.capacity() * sizeof(uint64_t) +
             text_places_.capacity() * sizeof(uint64_t) + others_.capacity() * sizeof(Variant);
  for (const std::string& b : blocks_) n += b.capacity();
  return n;
}

void RecordRows::NewBlock(size_t n) {
  // The row being added moves to the new block whole; the block it leaves keeps its rows only.
  const size_t started = static_cast<size_t>(at_ - row_begin_);
  // The first blocks are small, so that a short list takes little memory; then they double up to
  // kBlockSize.
  const size_t size = std::min(kBlockSize, kFirstBlockSize << std::min<size_t>(blocks_.size(), 8));
  std::string block(std::max(size, 2 * (started + n)), '\0');
  if (started != 0) std::memcpy(block.data(), row_begin_, started);
  if (!blocks_.empty()) {
    std::string& last = blocks_.back();
    last.resize(static_cast<size_t>(row_begin_ - last.data()));
    last.shrink_to_fit();
  }
  blocks_.push_back(std::move(block));
  std::string& now = blocks_.back();
  row_begin_ = now.data();
  at_ = row_begin_ + started;
  end_ = row_begin_ + now.size();
}

void RecordRows::Add(const Variant& value) {
  switch (value.type()) {
    case VarType::kNull:
      AddNull();
      return;
    case VarType::kInt16:
    case VarType::kInt32:
    case VarType::kInt64:
      AddInteger(value.type(), value.ToInt64());
      return;
    case VarType::kBool:
      AddBool(value.boolean());
      return;
    case VarType::kDouble:
      AddDouble(value.ToDouble());
      return;
    case VarType::kDecimal:
      AddDecimal(value.ToDecimal());
      return;
    case VarType::kDate:
      AddDate(value.ToDate());
      return;
    case VarType::kText:
      AddText(value.text());
      return;
    case VarType::kEmpty:
    case VarType::kMissing:
    case VarType::kObject: {
      ++fields_in_row_;
      char* p = Room(kMaxFieldBytes);
      *p++ = static_cast<char>(VarType::kObject);
      Wrote(PutVarint(p, others_.size()));
      others_.push_back(value);
      return;
    }
  }
}

void RecordRows::AddNull() {
  ++fields_in_row_;
  char* p = Room(1);
  *p++ = static_cast<char>(VarType::kNull);
  Wrote(p);
}

void RecordRows::AddInteger(VarType type, int64_t value) {
  ++fields_in_row_;
  char* p = Room(kMaxFieldBytes);
  *p++ = static_cast<char>(type);
  Wrote(PutVarint(p, ZigZag(value)));
}

void RecordRows::AddBool(bool value) {
  ++fields_in_row_;
  char* p = Room(2);
  *p++ = static_cast<char>(VarType::kBool);
  *p++ = value ? 1 : 0;
  Wrote(p);
}

void RecordRows::AddDouble(double value) {
  ++fields_in_row_;
  char* p = Room(1 + sizeof value);
  *p++ = static_cast<char>(VarType::kDouble);
  std::memcpy(p, &value, sizeof value);
  Wrote(p + sizeof value);
}

void RecordRows::AddDecimal(const Decimal& value) {
  ++fields_in_row_;
  __int128 u = value.unscaled();
  // Most values have far fewer digits than their scale: 12.5000000000 is kept as 125 and the
  // nine zeros after it.
  int zeros = 0;
  if (u >= INT64_MIN && u <= INT64_MAX) {
    int64_t v = static_cast<int64_t>(u);
    while (v != 0 && v % 10 == 0) {
      v /= 10;
      ++zeros;
    }
    u = v;
  } else {
    while (u % 10 == 0) {
      u /= 10;
      ++zeros;
    }
  }
  char* p = Room(kMaxFieldBytes);
  if (u >= INT64_MIN && u <= INT64_MAX) {
    p = PutDecimal(p, value.scale(), zeros, static_cast<int64_t>(u));
  } else {
    *p++ = static_cast<char>(static_cast<uint8_t>(VarType::kDecimal) | kFlag);
    *p++ = static_cast<char>(value.scale());
    const __int128 all = value.unscaled();
    std::memcpy(p, &all, sizeof all);
    p += sizeof all;
  }
  Wrote(p);
}

bool RecordRows::AddPlainDecimal(std::string_view text, int scale) {
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p != end && *p == '-') ++p;
  const bool negative = p != text.data();
  // The zeros at the end (and a point among them) are counted from the end, so that the digits
  // before them are the packed value itself: 12.5000000000 is 125 and nine zeros.
  const char* head_end = end;
  int zeros = 0;
  int zeros_after_point = -1;  // of the zeros at the end, those after a point among them
  for (uint64_t eight; head_end - p >= 8; head_end -= 8, zeros += 8) {
    std::memcpy(&eight, head_end - 8, sizeof eight);
    if (eight != 0x3030303030303030) break;  // "00000000"
  }
  while (head_end != p) {
    const char c = head_end[-1];
    if (c == '0') {
      ++zeros;
    } else if (c == '.' && zeros_after_point < 0) {
      zeros_after_point = zeros;
    } else {
      break;
    }
    --head_end;
  }
  uint64_t significant = 0;
  const char* q = p;
  for (unsigned d; q != head_end && (d = static_cast<unsigned char>(*q) - unsigned{'0'}) <= 9; ++q)
    significant = significant * 10 + d;
  int head_digits = static_cast<int>(q - p);
  int after_point = zeros_after_point;
  if (q != head_end) {
    if (*q != '.' || zeros_after_point >= 0) return false;
    const char* fraction = ++q;
    for (unsigned d; q != head_end && (d = static_cast<unsigned char>(*q) - unsigned{'0'}) <= 9;
         ++q)
      significant = significant * 10 + d;
    if (q != head_end) return false;
    head_digits += static_cast<int>(q - fraction);
    after_point = static_cast<int>(q - fraction) + zeros;
  }
  const int digits = head_digits + zeros;
  // No digit, none after the point, or more than 64 bits surely hold.
  if (digits == 0 || after_point == 0 || digits > 18) return false;
  if ((after_point < 0 ? 0 : after_point) != scale) return false;
  if (significant == 0) zeros = 0;
  const auto value = static_cast<int64_t>(significant);
  ++fields_in_row_;
  Wrote(PutDecimal(Room(kMaxFieldBytes), scale, zeros, negative ? -value : value));
  return true;
}

void RecordRows::AddDate(const DateTime& value) {
  ++fields_in_row_;
  char* p = Room(1 + sizeof value);
  *p++ = static_cast<char>(VarType::kDate);
  std::memcpy(p, &value, sizeof value);
  Wrote(p + sizeof value);
}

void RecordRows::AddText(std::string_view text) {
  const size_t column = fields_in_row_++;
  char* p = Room(kMaxFieldBytes);
  TextIndex* index = text_index_.get();
  if (index != nullptr && column < index->trials.size() && text.size() <= kMaxIndexedLength &&
      texts_.size() < kMaxIndexedOffset && text_places_.size() < UINT32_MAX) {
    TextIndex::ColumnTrial& trial = index->trials[column];
    TextIndex::Table& table = index->tables[column];
    if ((trial.added < kTrialTexts || trial.found * 16 >= trial.added) &&
        table.used < kMaxDistinctTexts) {
      ++trial.added;
      const uint32_t hash = TextIndex::HashOf(text);
      uint64_t& slot = table.Slot(text, hash, [this](uint32_t number) { return Text(number); });
      uint64_t number;
      if (slot != 0) {
        ++trial.found;
        number = static_cast<uint32_t>(slot) - 1;
      } else {
        number = text_places_.size();
        text_places_.push_back((uint64_t{texts_.size()} << kLengthBits) | text.size());
        texts_.append(text);
        slot = (uint64_t{hash} << 32) | (number + 1);
        if (++table.used * 2 > table.slots.size()) table.Grow();
      }
      *p++ = static_cast<char>(static_cast<uint8_t>(VarType::kText) | kFlag);
      Wrote(PutVarint(p, number));
      return;
    }
  }
  *p++ = static_cast<char>(VarType::kText);
  p = PutVarint(p, texts_.size());
  Wrote(PutVarint(p, text.size()));
  texts_.append(text);
}

void RecordRows::EndRow() {
  fields_in_row_ = 0;
  if (blocks_.empty()) NewBlock(0);  // a row without fields
  row_starts_.push_back((uint64_t{blocks_.size() - 1} << kOffsetBits) |
                        static_cast<uint64_t>(row_begin_ - blocks_.back().data()));
  row_begin_ = at_;
}

void RecordRows::Seal() {
  text_index_.reset();
  if (!blocks_.empty() && row_begin_ != nullptr) {
    std::string& last = blocks_.back();
    last.resize(static_cast<size_t>(row_begin_ - last.data()));
    last.shrink_to_fit();
  }
  row_begin_ = at_ = end_ = nullptr;
  texts_.shrink_to_fit();
  text_places_.shrink_to_fit();
  row_starts_.shrink_to_fit();
}

void RecordRows::Read(size_t row, std::span<FieldView> out) const {
  const uint64_t start = row_starts_[row];
  const char* p =
      blocks_[start >> kOffsetBits].data() + (start & ((uint64_t{1} << kOffsetBits) - 1));
  for (size_t i = 0; i < columns_ && i < out.size(); ++i) {
    FieldView& f = out[i];
    const auto tag = static_cast<uint8_t>(*p++);
    f.type = static_cast<VarType>(tag & kTypeMask);
    switch (f.type) {
      case VarType::kInt16:
      case VarType::kInt32:
      case VarType::kInt64:
        f.integer = UnZigZag(ReadVarint(p));
        break;
      case VarType::kBool:
        f.integer = *p++ != 0;
        break;
      case VarType::kDouble:
        std::memcpy(&f.real, p, sizeof f.real);
        p += sizeof f.real;
        break;
      case VarType::kDecimal: {
        const int scale = static_cast<uint8_t>(*p++);
        __int128 u;
        if (tag & kFlag) {
          std::memcpy(&u, p, sizeof u);
          p += sizeof u;
        } else {
          const int zeros = static_cast<uint8_t>(*p++);
          u = UnZigZag(ReadVarint(p)) * kPowersOfTen[zeros];
        }
        f.decimal = Decimal(u, scale);
        break;
      }
      case VarType::kDate:
        std::memcpy(static_cast<void*>(&f.date), p, sizeof f.date);
        p += sizeof f.date;
        break;
      case VarType::kText:
        if (tag & kFlag) {
          f.text = Text(ReadVarint(p));
        } else {
          const uint64_t at = ReadVarint(p);
          const uint64_t n = ReadVarint(p);
          f.text = std::string_view(texts_.data() + at, n);
        }
        break;
      case VarType::kObject:
        f.other = &others_[ReadVarint(p)];
        f.type = f.other->type();
        break;
      default:
        break;
    }
  }
}

// ---- Recordset ----

struct Recordset::State {
  int32_t cursor_location = db::kUseServer;
  int32_t lock_type = db::kLockReadOnly;
  int32_t cursor_type = db::kOpenForwardOnly;
  bool open = false;
  std::vector<FieldInfo> fields;
  RecordRows rows;
  size_t position = 0;
  // The current row as read from `rows`, and its values as far as a caller asked for them.
  mutable size_t viewed_row = SIZE_MAX;
  mutable std::vector<FieldView> views;
  mutable std::vector<Variant> values;
  mutable std::vector<bool> made;

  void Reset(std::vector<FieldInfo> f, RecordRows r) {
    fields = std::move(f);
    rows = std::move(r);
    position = 0;
    viewed_row = SIZE_MAX;
    views.assign(fields.size(), FieldView{});
    values.assign(fields.size(), Variant{});
    made.assign(fields.size(), false);
  }
  void ViewCurrent() const {
    if (viewed_row == position) return;
    rows.Read(position, views);
    std::fill(made.begin(), made.end(), false);
    viewed_row = position;
  }
  // The active connection while attached; a connection of the record set's own when it was
  // opened on a connection string (it ends with the record set).
  std::shared_ptr<db::Connection> connection;
};

Recordset::Recordset() : state_(std::make_unique<State>()) {}
Recordset::~Recordset() = default;

int32_t Recordset::cursor_location() const { return state_->cursor_location; }
void Recordset::set_cursor_location(int32_t v) { state_->cursor_location = v; }
int32_t Recordset::lock_type() const { return state_->lock_type; }
void Recordset::set_lock_type(int32_t v) { state_->lock_type = v; }
int32_t Recordset::cursor_type() const { return state_->cursor_type; }
void Recordset::set_cursor_type(int32_t v) { state_->cursor_type = v; }

void Recordset::Open(std::string_view source, const Variant& active_connection, int32_t cursor_type,
                     int32_t lock_type, int32_t options) {
  if (state_->open) db::RaiseAlreadyOpen();
  std::shared_ptr<db::Connection> connection;
  if (active_connection.is_object()) {
    connection = ObjectAs<db::Connection>(active_connection);
    if (!connection) db::RaiseBadArgument();
  } else if (active_connection.is_text()) {
    connection = std::make_shared<db::Connection>();
    connection->Open(active_connection.text());
  } else if (active_connection.is_missing() || active_connection.is_empty()) {
    connection = state_->connection;
  } else {
    db::RaiseBadArgument();
  }
  if (!connection || !connection->is_open()) db::RaiseNoConnection();
  if (cursor_type != -1) state_->cursor_type = cursor_type;
  if (lock_type != -1) state_->lock_type = lock_type;

  db::PackedRowSet rows = connection->QueryPacked(source);
  std::vector<FieldInfo> fields;
  fields.reserve(rows.columns.size());
  for (const db::ColumnInfo& c : rows.columns) {
    fields.push_back(
        FieldInfo{c.name, static_cast<int32_t>(c.type), c.sql_type, c.precision, c.scale});
  }
  state_->Reset(std::move(fields), std::move(rows.rows));
  state_->open = true;
  state_->connection = std::move(connection);
}

void Recordset::Detach() { state_->connection.reset(); }

bool Recordset::is_open() const { return state_->open; }

void Recordset::Close() {
  state_->open = false;
  state_->Reset({}, RecordRows());
  state_->connection.reset();
}

bool Recordset::eof() const {
  if (!state_->open) RaiseClosed();
  return state_->position >= state_->rows.size();
}

bool Recordset::bof() const {
  if (!state_->open) RaiseClosed();
  // The walk only goes forward from the first row, so the record set is before its first row
  // only when it has none.
  return state_->rows.size() == 0;
}

void Recordset::MoveNext() {
  if (eof()) db::RaiseNoCurrentRecord();
  ++state_->position;
}

void Recordset::MoveFirst() {
  if (!state_->open) RaiseClosed();
  state_->position = 0;
}

int64_t Recordset::record_count() const {
  if (!state_->open) RaiseClosed();
  return static_cast<int64_t>(state_->rows.size());
}

size_t Recordset::field_count() const {
  if (!state_->open) RaiseClosed();
  return state_->fields.size();
}

const FieldInfo& Recordset::field_info(size_t index) const {
  if (index >= field_count()) db::RaiseItemNotFound();
  return state_->fields[index];
}

const std::vector<FieldInfo>& Recordset::fields() const {
  if (!state_->open) RaiseClosed();
  return state_->fields;
}

size_t Recordset::FieldIndex(std::string_view name) const {
  const size_t n = field_count();
  for (size_t i = 0; i < n; ++i) {
    if (EqualsNoCase(state_->fields[i].name, name)) return i;
  }
  db::RaiseItemNotFound();
}

const Variant& Recordset::Value(size_t index) const {
  if (index >= field_count()) db::RaiseItemNotFound();
  if (eof()) db::RaiseNoCurrentRecord();
  state_->ViewCurrent();
  if (!state_->made[index]) {
    state_->values[index] = state_->views[index].ToVariant();
    state_->made[index] = true;
  }
  return state_->values[index];
}

std::span<const FieldView> Recordset::View() const {
  if (eof()) db::RaiseNoCurrentRecord();
  state_->ViewCurrent();
  return state_->views;
}

const Variant& Recordset::Value(std::string_view name) const { return Value(FieldIndex(name)); }

void Recordset::Fill(Data data) {
  RecordRows rows(data.fields.size(), data.rows);
  state_->Reset(std::move(data.fields), std::move(rows));
  state_->open = true;
}

void Recordset::Fill(std::vector<FieldInfo> fields, RecordRows rows) {
  state_->Reset(std::move(fields), std::move(rows));
  state_->open = true;
}

Variant Recordset::Invoke(std::string_view name, InvokeKind kind, std::span<Variant> args) {
  const bool put = kind == InvokeKind::kPropertyPut || kind == InvokeKind::kPropertyPutRef;
  if (EqualsNoCase(name, "CursorLocation")) {
    return IntegerProperty(*this, kind, args, &Recordset::cursor_location,
                           &Recordset::set_cursor_location);
  }
  if (EqualsNoCase(name, "LockType")) {
    return IntegerProperty(*this, kind, args, &Recordset::lock_type, &Recordset::set_lock_type);
  }
  if (EqualsNoCase(name, "CursorType")) {
    return IntegerProperty(*this, kind, args, &Recordset::cursor_type, &Recordset::set_cursor_type);
  }
  if (EqualsNoCase(name, "ActiveConnection")) {
    if (put) {
      CheckArgumentCount(args, 1, 1);
      const Variant& v = args.back();
      if (v.is_empty() || (v.is_object() && v.object() == nullptr)) {
        Detach();
        return {};
      }
      auto connection = ObjectAs<db::Connection>(v);
      if (!connection) db::RaiseBadArgument();
      state_->connection = std::move(connection);
      return {};
    }
    return state_->connection ? Variant(ObjectRef(state_->connection)) : Variant(ObjectRef());
  }
  if (put) db::RaiseReadOnly();
  if (EqualsNoCase(name, "Open")) {
    CheckArgumentCount(args, 1, 5);
    auto int_at = [&](size_t i) {
      Variant v = db::ArgAt(args, i);
      return v.is_missing() ? -1 : v.ToInt32();
    };
    Open(args[0].ToText(), db::ArgAt(args, 1), int_at(2), int_at(3), int_at(4));
    return {};
  }
  if (EqualsNoCase(name, "Close")) {
    if (!state_->open) RaiseClosed();
    Close();
    return {};
  }
  if (EqualsNoCase(name, "EOF")) return eof();
  if (EqualsNoCase(name, "BOF")) return bof();
  if (EqualsNoCase(name, "MoveNext")) {
    MoveNext();
    return {};
  }
  if (EqualsNoCase(name, "MoveFirst")) {
    MoveFirst();
    return {};
  }
  if (EqualsNoCase(name, "RecordCount")) return record_count();
  if (EqualsNoCase(name, "State")) return static_cast<int32_t>(state_->open ? 1 : 0);
  if (EqualsNoCase(name, "Fields") || name.empty() || EqualsNoCase(name, "Collect")) {
    if (!state_->open) RaiseClosed();
    auto self = std::dynamic_pointer_cast<const Recordset>(weak_from_this().lock());
    if (!self) db::RaiseBadArgument();
    auto fields = std::make_shared<db::FieldsObject>(std::move(self));
    if (args.empty()) return ObjectRef(fields);
    Variant field = fields->Invoke("Item", InvokeKind::kPropertyGet, args);
    // Collect gives the value itself; Fields(i) and the default member give the Field.
    if (EqualsNoCase(name, "Collect")) return field.object()->Get("Value");
    return field;
  }
  RaiseMemberNotFound(*this, name);
}

}  // namespace orvo
