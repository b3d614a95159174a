/*
 * Opens and closes the transaction around a store operation and keeps the remembered counters in
 * step with the file. begin_hold starts the transaction and drops counters that may be out of
 * date; end_hold then commits or rolls back the transaction and the counters together. After an
 * abnormal stop the state is marked broken and the counters are cleared, and the two refusal
 * functions build the errors for a store that cannot be entered.
 */
#include <sqlite3.h>

#include "storage/store_internal.h"

namespace tidewell::storage_detail {
namespace {

// Changes committed by another connection (another process, a repair tool) make every
// remembered count suspect.
Result<void> forget_counts_if_file_changed(StoreState& state) {
  // SQLite leaves this value unchanged for commits made on this same connection, so the store's
  // own writes do not discard its counters.
  TW_TRY_ASSIGN(auto stmt, state.connection.cached("PRAGMA data_version"));
  TW_TRY_ASSIGN(auto row, stmt.step());
  if (!row) return {};
  TW_TRY_ASSIGN(auto version, stmt.int64(0));
  if (version != state.data_version) {
    state.counters.clear();
    state.data_version = version;
  }
  return {};
}

}  // namespace

Result<sql::Transaction> begin_hold(StoreState& state, std::string_view name, HoldKind kind) {
  auto tx = sql::Transaction::begin(state.connection, name,
                                    kind == HoldKind::Write ? sql::TransactionMode::Immediate
                                                            : sql::TransactionMode::Deferred);
  if (!tx) return tx;
  TW_TRY(forget_counts_if_file_changed(state));
  return tx;
}

Result<void> end_hold(StoreState& state, sql::Transaction& tx, bool body_succeeded) {
  if (!body_succeeded) {
    tx.rollback();
    state.counters.rollback();
    return {};
  }
  // A failed commit ends like a failed body: the counters drop their pending changes, or they
  // would describe rows the file never received.
  if (auto ok = tx.commit(); !ok) {
    tx.rollback();
    state.counters.rollback();
    return ok;
  }
  state.counters.commit();
  return {};
}

MailError abnormal_stop(StoreState& state, std::string_view name, std::string_view what) {
  state.broken = true;
  state.counters.clear();
  log::error(kLogTarget, "{} stopped abnormally while holding the store: {}", name, what);
  return make_error(ErrorKind::Internal, std::string(name) + " stopped abnormally: " + std::string(what));
}

MailError lock_refusal(StoreState&) {
  return make_error(ErrorKind::Storage,
                    "the mail store is unusable: an earlier operation stopped abnormally while holding it");
}

MailError reentry_refusal() {
  return make_error(ErrorKind::Internal, "the mail store's lock is not re-entrant");
}

}  // namespace tidewell::storage_detail
