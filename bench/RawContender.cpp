/*
 * Times the Firebird client API used directly: attaching and reading a first screenful, reading
 * all rows, posting changes, and holding the rows in memory. Each operation makes a RawSession on
 * the given store and works on rows kept as raw messages in a RecordSet. Columns are addressed by
 * number, so the order of kDeliveriesSelect, the lists 0 to 4 and the markers in the statements
 * must stay in step. Opening and reading include the attach in their time, while posting prepares
 * its rows before the clock starts.
 */
#include "bench/RawContender.h"

#include <cstring>
#include <optional>
#include <stdexcept>

#include "bench/Timing.h"

namespace bench {

const char* const kRawInsert =
    "insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC, DATPOST, SROKREAL) values (?, ?, ?, ?, ?)";
// The seven markers take columns 0, 1, 2, 3, 4, 0, 1: the key is bound once as a new value and
// once to find the row.
const char* const kRawModify = "update PRODUCTION set KODTOV = ?, KODPOSTAVSC = ?, KOLIC = ?, DATPOST = ?, SROKREAL = ?"
                               " where KODTOV = ? and KODPOSTAVSC = ?";
const char* const kRawDelete = "delete from PRODUCTION where KODTOV = ? and KODPOSTAVSC = ?";
// The row read back before it is written, as the deliveries' refresh statement reads it.
const char* const kRawCheck =
    "select KODTOV, KODPOSTAVSC, KOLIC, DATPOST, SROKREAL from PRODUCTION where KODTOV = ? and KODPOSTAVSC = ?";

// "is not distinct from" counts two nulls as equal; with "=" a row whose KOLIC is null would never
// match and would look changed.
const char* const kRawModifyCas =
    "update PRODUCTION set KODTOV = ?, KODPOSTAVSC = ?, KOLIC = ?, DATPOST = ?, SROKREAL = ?"
    " where KODTOV = ? and KODPOSTAVSC = ? and KOLIC is not distinct from ? and DATPOST is not distinct from ?"
    " and SROKREAL is not distinct from ?";
const char* const kRawDeleteCas =
    "delete from PRODUCTION where KODTOV = ? and KODPOSTAVSC = ? and KOLIC is not distinct from ?"
    " and DATPOST is not distinct from ? and SROKREAL is not distinct from ?";
const char* const kCasAnswer = " returning KODTOV";

std::vector<ParamFrom> ModifyCasParams(const RecordSet& edited, const RecordSet& read)
{
    // The order is that of the markers: five new values, then five old ones. The entries point at
    // the caller's sets, which must outlive the list.
    return {{&edited, 0}, {&edited, 1}, {&edited, 2}, {&edited, 3}, {&edited, 4},
            {&read, 0},   {&read, 1},   {&read, 2},   {&read, 3},   {&read, 4}};
}

std::vector<ParamFrom> DeleteCasParams(const RecordSet& read)
{
    return {{&read, 0}, {&read, 1}, {&read, 2}, {&read, 3}, {&read, 4}};
}

double RawContender::Open(const StoreLocation& where)
{
    std::vector<unsigned char> screenful;
    Stopwatch w;
    RawSession s(where);
    const size_t n = s.FetchIntoBuffer(kDeliveriesSelect, screenful, 1000);
    const double t = w.Seconds();
    if (n != 1000) {
        throw std::runtime_error("raw open: fewer than 1000 rows");
    }
    return t;
}

double RawContender::AllRows(const StoreLocation& where, long expected)
{
    RecordSet rows;
    Stopwatch w;
    RawSession s(where);
    const size_t n = s.Fetch(kDeliveriesSelect, rows);
    const double t = w.Seconds();
    if (static_cast<long>(n) != expected) {
        throw std::runtime_error("raw all rows: " + std::to_string(n) + " rows");
    }
    return t;
}

PostTiming RawContender::Post(const StoreLocation& where, Change kind, long k, const PostPlan& plan)
{
    RawSession s(where);
    RecordSet rows;
    RecordSet read; // the rows as read, before the edit
    const size_t count = static_cast<size_t>(k);
    if (kind == Change::Insert) {
        // One stored row is read only for its column layout, so even an insert run needs a store
        // that is not empty.
        s.Fetch(kDeliveriesSelect, rows, 1);
        if (rows.Count() != 1) {
            throw std::runtime_error("raw post: the posting store is empty");
        }
        rows.bytes.resize(count * rows.length);
        for (long i = 0; i < k; ++i) {
            const NewDelivery d = NewRow(plan, i);
            const size_t r = static_cast<size_t>(i);
            rows.SetInteger(r, 0, d.kodtov);
            rows.SetInteger(r, 1, d.kodpostavsc);
            rows.SetInteger(r, 2, d.kolic);
            // Dates are day numbers, so dayOf2024 = 31 gives 60341, which is 2024-02-01.
            // SetInteger refuses date columns, hence the direct copy and the null flag cleared by
            // hand.
            const ISC_DATE day = static_cast<ISC_DATE>(60310 + d.dayOf2024); // 2024-01-01
            std::memcpy(rows.Row(r) + rows.columns[3].offset, &day, sizeof day);
            std::memset(rows.Row(r) + rows.columns[3].nullOffset, 0, sizeof(int16_t));
            rows.SetInteger(r, 4, d.srokreal);
        }
    } else {
        s.Fetch(kDeliveriesSelect, rows, count);
        if (rows.Count() != count) {
            throw std::runtime_error("raw post: the posting store holds fewer rows than asked");
        }
        // Copied before AddOne runs, because the checked and compare-and-set ways need the values
        // the server still holds.
        read = rows;
        if (kind == Change::Modify) {
            for (size_t r = 0; r < count; ++r) {
                rows.AddOne(r, 2);
            }
        }
    }
    // Ends the transaction that did the reading, so the clock covers only the posting and its own
    // commit.
    s.Commit();

    PostTiming t;
    Stopwatch w;
    switch (kind) {
    case Change::Insert:
        s.ExecuteForRows(kRawInsert, rows, 0, count, {0, 1, 2, 3, 4});
        break;
    case Change::Modify:
        // The key does not change, so the key as read is the key as edited.
        if (plan.cas) {
            s.ExecuteCasForRows(std::string(kRawModifyCas) + kCasAnswer, ModifyCasParams(rows, read), 0, count);
        } else if (plan.checked) {
            s.ExecuteCheckedForRows(kRawCheck, {0, 1}, read, kRawModify, rows, 0, count, {0, 1, 2, 3, 4, 0, 1});
        } else {
            s.ExecuteForRows(kRawModify, rows, 0, count, {0, 1, 2, 3, 4, 0, 1});
        }
        break;
    case Change::Delete:
        if (plan.cas) {
            s.ExecuteCasForRows(std::string(kRawDeleteCas) + kCasAnswer, DeleteCasParams(read), 0, count);
        } else if (plan.checked) {
            s.ExecuteCheckedForRows(kRawCheck, {0, 1}, read, kRawDelete, rows, 0, count, {0, 1});
        } else {
            s.ExecuteForRows(kRawDelete, rows, 0, count, {0, 1});
        }
        break;
    }
    // A failed row throws before this point, and the session's destructor then rolls the whole
    // batch back.
    s.Commit();
    t.apply = w.Seconds();
    return t;
}

long RawContender::Hold(const StoreLocation& where, long expected)
{
    std::optional<RawSession> local;
    if (m_keepAttached) {
        m_session = std::make_unique<RawSession>(where);
    } else {
        local.emplace(where);
    }
    RawSession& s = m_keepAttached ? *m_session : *local;
    // The tightest anchor: the vector is sized once for the rows there are, so its peak is the
    // records themselves and not a growth step's two copies.
    m_held = RecordSet();
    s.Fetch(kDeliveriesSelect, m_held, 1);
    m_held.bytes.reserve(static_cast<size_t>(expected) * m_held.length);
    // Fetch appends, so the sample row must go or it would be held twice; clear keeps the reserved
    // capacity.
    m_held.bytes.clear();
    return static_cast<long>(s.Fetch(kDeliveriesSelect, m_held));
}

} // namespace bench
