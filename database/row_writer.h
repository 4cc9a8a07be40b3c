#pragma once

#include "base/prefault.h"
#include "database/sqlite_connection.h"

#include <string>
#include <vector>

namespace melodane {

enum class RowValues {
    AllTypes,   // every engine type has its JSON value
    TextsOnly,  // only text columns are read; every other value is null
};

// Writes the rows of one statement as JSON text straight into an answer, without building each
// row as a JSON value first: a list may hold thousands of rows with long texts. Each row is an
// object keyed by column name in byte order, the later of two same-named columns standing. A
// text that is one JSON value comes back as that value.
class RowWriter {
  public:
    // With `keyed`, the rows form an object keyed "item_<id>" by their `id` column, in byte order
    // of the keys, a repeated key keeping the later row; otherwise an array in step order.
    RowWriter(const std::vector<std::string>& columns, RowValues values, bool keyed,
              std::string& out);

    void add(const SqlRow& row);
    size_t count() const { return m_count; }
    // Closes the array, or writes the keyed object.
    void finish();

  private:
    struct Member {
        std::string prefix;  // the quoted name and its colon
        int column;
    };
    // A keyed row as written into the answer: a comma, its quoted key, a colon and the row,
    // between `begin` and `end`.
    struct Keyed {
        std::string key;
        size_t begin;
        size_t end;
    };

    void write_row(std::string& out, const SqlRow& row) const;
    void write_value(std::string& out, const SqlRow& row, int column) const;

    std::vector<Member> m_members;
    RowValues m_values;
    int m_id_column = -1;
    std::string& m_out;
    size_t m_keyed_start = 0;  // where the first keyed row begins in the answer
    std::vector<Keyed> m_keyed;
    size_t m_count = 0;
    RoomAhead m_room;
};

}  // namespace melodane
