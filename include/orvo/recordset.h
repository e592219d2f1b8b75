// orvo/recordset.h: the client-side record set that the service hands to its callers.
//
// A record set reads all rows of its statement when it opens. Once its ActiveConnection is set
// to none it is detached: its rows stay readable after the connection has gone. Fields are
// found by position (from 0) or by name, without regard to letter case.
//
// The rows are kept packed (RecordRows): each value in its own type, in a few bytes, and each
// distinct text once. An automation value (Variant) is made only when a caller reads a field
// through Value; View reads the current row as it is kept, without making one.
//
// Thread safety: one thread at a time; a detached record set may move between threads.
#ifndef ORVO_RECORDSET_H_
#define ORVO_RECORDSET_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/export.h"
#include "orvo/object.h"

namespace orvo {

// One column of a record set: its name, ADO type code (adInteger 3, adNumeric 131, adVarWChar
// 202, adDBTimeStamp 135, ...), the database's own type name, precision and scale.
struct ORVO_API FieldInfo {
  std::string name;
  int32_t type = 12;  // adVariant
  std::string sql_type;
  int32_t precision = 0;
  int32_t scale = 0;
};

// The ADO name of a field's type code ("adInteger" for 3, "adNumeric" for 131, ...).
ORVO_API const char* FieldTypeName(int32_t type);

// A field's value as the record set keeps it. `text` stays valid while the record set keeps
// its rows; `other` points at a value kept as it came (Empty, Missing, an object).
struct ORVO_API FieldView {
  VarType type = VarType::kNull;
  int64_t integer = 0;  // kInt16, kInt32, kInt64; kBool 0 or 1
  double real = 0;      // kDouble
  Decimal decimal;      // kDecimal
  DateTime date;        // kDate
  std::string_view text;
  const Variant* other = nullptr;
  Variant ToVariant() const;
};

// Rows packed for a record set: a type byte and a short encoding of each value (integers as
// variable-length numbers, decimals as their unscaled integer without its trailing zeros, and
// the scale), every text in one arena, each distinct text stored once (a text is its number). Rows
// are added field by field, then read by number.
class ORVO_API RecordRows {
 public:
  explicit RecordRows(size_t columns = 0);
  RecordRows(size_t columns, const std::vector<std::vector<Variant>>& rows);
  ~RecordRows();
  RecordRows(RecordRows&&) noexcept;
  RecordRows& operator=(RecordRows&&) noexcept;

  size_t column_count() const { return columns_; }
  size_t size() const { return row_starts_.size(); }
  // The bytes the rows take (packed rows, texts and the row index).
  size_t memory_size() const;

  // The next field of the row being added; EndRow after column_count() of them.
  void Add(const Variant& value);
  void AddNull();
  void AddInteger(VarType type, int64_t value);  // kInt16, kInt32 or kInt64
  void AddBool(bool value);
  void AddDouble(double value);
  void AddDecimal(const Decimal& value);
  // A decimal written "[-]digits[.digits]" with at most 18 digits and `scale` digits after the
  // point, as Decimal::Parse reads it; false, and nothing added, for any other text.
  bool AddPlainDecimal(std::string_view text, int scale);
  void AddDate(const DateTime& value);
  void AddText(std::string_view text);
  void EndRow();
  // Ends the adding: drops the look-up of texts kept so far.
  void Seal();

  // Every field of row `row` into `out` (column_count() of them).
  void Read(size_t row, std::span<FieldView> out) const;

 private:
  // Room for `n` more bytes of the row being added, written from the pointer returned; the
  // writer hands back the end of what it wrote to Wrote.
  char* Room(size_t n) {
    if (static_cast<size_t>(end_ - at_) < n) NewBlock(n);
    return at_;
  }
  void Wrote(char* end) { at_ = end; }
  void NewBlock(size_t n);
  std::string_view Text(uint64_t number) const;  // a distinct text by its number
  struct TextIndex;
  size_t columns_ = 0;
  size_t fields_in_row_ = 0;
  std::vector<std::string> blocks_;  // the packed rows, one after another in blocks
  // In the last block: where the row being added begins, its end, and the block's end.
  char* row_begin_ = nullptr;
  char* at_ = nullptr;
  char* end_ = nullptr;
  std::vector<uint64_t> row_starts_;       // where each row begins: block and offset
  std::string texts_;                      // the texts, one after another
  std::vector<uint64_t> text_places_;      // where each distinct text is in texts_
  std::vector<Variant> others_;            // values that have no packed form
  std::unique_ptr<TextIndex> text_index_;  // while adding: distinct texts by content
};

class ORVO_API Recordset : public Object {
 public:
  Recordset();
  ~Recordset() override;
  std::string_view ClassName() const override { return "Recordset"; }
  Variant Invoke(std::string_view name, InvokeKind kind, std::span<Variant> args) override;

  int32_t cursor_location() const;
  void set_cursor_location(int32_t v);  // 3 adUseClient (default 2, adUseServer)
  int32_t lock_type() const;
  void set_lock_type(int32_t v);  // 1 adLockReadOnly
  int32_t cursor_type() const;
  void set_cursor_type(int32_t v);  // 0 forward-only, 2 dynamic

  // Opens `source` on `active_connection`: a Connection object, or a connection string from
  // which the record set makes a connection of its own, closed with the record set. -1 for the
  // cursor type, lock type or options keeps the properties set before. Raises on failure.
  void Open(std::string_view source, const Variant& active_connection, int32_t cursor_type = -1,
            int32_t lock_type = -1, int32_t options = -1);
  // Sets ActiveConnection to none: the record set is detached and keeps its rows.
  void Detach();
  bool is_open() const;
  void Close();

  // The forward walk.
  bool eof() const;
  bool bof() const;
  void MoveNext();  // raises at the end
  void MoveFirst();
  int64_t record_count() const;

  // Fields of the current row. Positions count from 0; names ignore letter case. Each raises
  // Error(3265) for a field that is not there, and reading a value at BOF/EOF raises Error(3021).
  size_t field_count() const;
  const FieldInfo& field_info(size_t index) const;
  const std::vector<FieldInfo>& fields() const;
  size_t FieldIndex(std::string_view name) const;
  // The value stays valid until the record set moves to another row or closes.
  const Variant& Value(size_t index) const;
  const Variant& Value(std::string_view name) const;
  // Every field of the current row as kept (raises Error(3021) at BOF/EOF); valid until the
  // record set moves to another row or closes.
  std::span<const FieldView> View() const;

  // Fills an open record set from rows that a provider materialised (the layer's own use).
  struct Data {
    std::vector<FieldInfo> fields;
    std::vector<std::vector<Variant>> rows;
  };
  void Fill(Data data);
  void Fill(std::vector<FieldInfo> fields, RecordRows rows);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

using RecordsetRef = std::shared_ptr<Recordset>;

}  // namespace orvo

#endif  // ORVO_RECORDSET_H_
