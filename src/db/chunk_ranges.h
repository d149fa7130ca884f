#pragma once

#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Store;

// One chunk by id, in the column order read_chunk_row reads.
inline constexpr std::string_view chunk_by_id_sql
    = "SELECT id,start_ts,end_ts,app,title,kind,project_id,task_id FROM chunk WHERE id=?1";

// The earliest start of any chunk.
inline constexpr std::string_view first_start_sql = "SELECT MIN(start_ts) FROM chunk";
// The latest end of any chunk: the open chunks are not in the index on the end, so their own index answers
// for them.
inline constexpr std::string_view last_end_sql = "SELECT MAX(m) FROM (SELECT MAX(end_ts) AS m FROM chunk WHERE open IS NULL\n"
                                                 "UNION ALL SELECT MAX(end_ts) FROM chunk WHERE open IS NOT NULL)";

// The chunks a query gives, in the column order "id,start_ts,end_ts,app,title,kind,project_id,task_id", their
// texts decrypted (and kept between calls).
std::vector<TimeChunk> query_chunks(Store& store, std::string_view sql, const SqlParams& params);
std::vector<TimeChunk> chunks_in_range(Store& store, std::int64_t from, std::int64_t to);
// True when a range starting at from lies in the later half of the recorded history, where reading
// through the index on end_ts ("end_ts > ?1 AND +start_ts < ?2") touches fewer rows than chunk_start.
bool range_is_recent(Store& store, std::int64_t from);

// The columns of the chunks overlapping [?1, ?2), wherever the range lies in history, in three parts each read
// through its own index so that neither the history before the range nor the history after it is walked: the
// chunks ending before ?3 = ?2 + one day, through the index on end_ts, the few longer than a day that end
// later, through the index on the length, and the recorder's few open chunks. Unsorted.
std::string bounded_range_sql(std::string_view columns);
// The statement of a range query [from, to) made by bounded_range_sql, bound to it.
Statement& bind_range(Store& store, std::int64_t from, std::int64_t to, std::string_view bounded_sql);

// Reads one chunk row in the column order "id,start_ts,end_ts,app,title,kind,project_id,task_id"; none for a row of
// a kind this program does not know.
std::optional<TimeChunk> read_chunk_row(const Store& store, const Statement& row);
