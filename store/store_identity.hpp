// The store's own identity: a random id made once per store file, kept by a restore, that tells
// this store's things (a Markdown export's record) from another store's.
#pragma once

#include "store/sync_schema.hpp"

namespace plim::store::sqltext {

// store_id lives in sync_local's one row beside the sync device id, but unlike that id it never
// changes: a restore keeps the replaced store's (restore_from), and a store file found to be a
// copy keeps its own. 32 lower-case hex digits (128 random bits).
inline constexpr AddedColumn kStoreIdColumns[] = {{"sync_local", "store_id", "TEXT"}};
inline constexpr char kFillStoreId[] =
    "UPDATE sync_local SET store_id = lower(hex(randomblob(16))) WHERE store_id IS NULL;";
// 1 when sync_local has the column (a file from before it lacks it); then the next query may run.
inline constexpr char kHasStoreIdColumn[] =
    "SELECT count(*) FROM pragma_table_info('sync_local') WHERE name = 'store_id'";
inline constexpr char kCountStoreId[] =
    "SELECT count(*) FROM sync_local WHERE store_id IS NOT NULL";
inline constexpr char kReadStoreId[] = "SELECT store_id FROM sync_local";
inline constexpr char kKeepStoreId[] = "UPDATE sync_local SET store_id = ?1";

}  // namespace plim::store::sqltext
