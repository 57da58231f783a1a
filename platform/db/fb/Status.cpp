/*
 * Wraps the engine's status object and turns a failed call's status vector into one DatabaseError.
 * Status::Check and Status::Error pass the vector to ErrorFromVector, which collects the codes,
 * joins the messages and picks a cause. The Is... functions then sort finished errors by those
 * codes, by the cause or by SQLSTATE, so a change to how the cause is picked also changes what
 * IsRowFailure answers.
 */
#include "platform/db/fb/Status.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace fb {

// The interface is fetched at the first call and kept for the rest of the run.
Firebird::IMaster* Master()
{
    static Firebird::IMaster* master = Firebird::fb_get_master_interface();
    return master;
}

Firebird::IUtil* Util()
{
    static Firebird::IUtil* util = Master()->getUtilInterface();
    return util;
}

// m_wrapper is built on m_status, so m_status must stay declared first in the class.
Status::Status() : m_status(Master()->getStatus()), m_wrapper(m_status) {}

Status::~Status()
{
    m_status->dispose();
}

bool Status::Failed() const
{
    // Only the error bit counts: a call that left nothing but warnings has not failed.
    return (m_status->getState() & Firebird::IStatus::STATE_ERRORS) != 0;
}

void Status::Check(const char* operation)
{
    if (Failed()) {
        throw Error(operation);
    }
}

DatabaseError Status::Error(const char* operation)
{
    return ErrorFromVector(operation, m_status->getErrors());
}

bool IsConnectionLoss(const DatabaseError& e)
{
    for (const std::intptr_t code : {isc_network_error, isc_net_read_err, isc_net_write_err, isc_lost_db_connection,
                                     isc_conn_lost, isc_att_shutdown}) {
        if (e.HasCode(code)) {
            return true;
        }
    }
    return false;
}

bool IsTransactionInvalid(const DatabaseError& e)
{
    return e.HasCode(isc_trans_invalid) || e.HasCode(isc_savepoint_backout_err);
}

bool IsRowFailure(const DatabaseError& e)
{
    // The cause is tested as well as the codes because isc_connect_reject gives NoServer but is
    // not among the codes of IsConnectionLoss.
    return !IsConnectionLoss(e) && !IsTransactionInvalid(e) && !e.HasCode(isc_cancelled) &&
        e.GetCause() != DatabaseError::Cause::NoServer;
}

bool IsRequestTooBig(const DatabaseError& e)
{
    // SQLSTATE class 54: a program limit exceeded
    return e.SqlState().rfind("54", 0) == 0 || e.HasCode(isc_too_many_contexts) || e.HasCode(isc_imp_exc) ||
        e.HasCode(isc_blktoobig);
}

DatabaseError ErrorFromVector(const char* operation, const ISC_STATUS* vector)
{
    std::vector<std::intptr_t> codes;
    ISC_STATUS osError = 0;
    std::string relation; // the name after "Table unknown"
    // Walk the vector: clusters of (tag, value...) ending with isc_arg_end.
    for (const ISC_STATUS* p = vector; p && *p != isc_arg_end;) {
        const ISC_STATUS tag = *p++;
        switch (tag) {
        case isc_arg_gds:
            codes.push_back(static_cast<std::intptr_t>(*p++));
            break;
        case isc_arg_cstring:
            // This tag is followed by two slots, a length and a pointer; skipping only one would
            // read the pointer as the next tag.
            p += 2;
            break;
        case isc_arg_string:
            // The name is the first string that follows a code coming after isc_dsql_relation_err.
            // With codes A, isc_dsql_relation_err, B, a string after B is taken, while one
            // directly after isc_dsql_relation_err is not.
            if (relation.empty() && !codes.empty() &&
                std::find(codes.begin(), codes.end(), isc_dsql_relation_err) != codes.end() &&
                codes.back() != isc_dsql_relation_err) {
                relation = reinterpret_cast<const char*>(*p);
            }
            ++p;
            break;
        case isc_arg_unix:
            osError = *p++;
            break;
        default:
            ++p;
            break;
        }
    }

    std::string text;
    const ISC_STATUS* cursor = vector;
    char buffer[1024];
    // Each fb_interpret call writes one message and moves cursor on, until it returns 0.
    while (cursor && fb_interpret(buffer, sizeof buffer, &cursor) > 0) {
        if (!text.empty()) {
            text += " | ";
        }
        text += buffer;
    }
    if (text.empty()) {
        text = "unknown error";
    }

    char state[FB_SQLSTATE_SIZE] = {};
    fb_sqlstate(state, vector);
    const int sqlCode = static_cast<int>(isc_sqlcode(vector));
    auto has = [&](ISC_STATUS code) { return std::find(codes.begin(), codes.end(), code) != codes.end(); };
    using Cause = DatabaseError::Cause;
    Cause cause = Cause::Other;
    // The first match wins, so the order matters. A vector with both isc_network_error and
    // isc_net_read_err is NoServer, not ConnectionLost, and isc_io_error means StoreMissing only
    // with ENOENT, otherwise StoreUnusable.
    if (has(isc_already_opened)) {
        cause = Cause::EngineMode;
    } else if (has(isc_login)) {
        cause = Cause::LoginRefused;
    } else if (has(isc_network_error) || has(isc_connect_reject)) {
        cause = Cause::NoServer;
    } else if (has(isc_net_read_err) || has(isc_net_write_err) || has(isc_lost_db_connection) || has(isc_conn_lost) ||
               has(isc_att_shutdown)) {
        cause = Cause::ConnectionLost;
    } else if (has(isc_io_error) && osError == ENOENT) {
        cause = Cause::StoreMissing;
    } else if (has(isc_io_error) || has(isc_bad_db_format)) {
        cause = Cause::StoreUnusable;
    } else if (has(isc_dsql_relation_err)) {
        cause = Cause::TableMissing;
    }
    DatabaseError::Meaning meaning;
    if (cause != Cause::Other) {
        meaning.cause = cause;
        meaning.subject = relation;
    }
    // codes is moved away here, so has must not be used after this.
    return DatabaseError(operation, text, std::move(codes), sqlCode, state, std::move(meaning));
}

} // namespace fb
