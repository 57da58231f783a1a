#pragma once

#include <memory>

#include "bench/Contender.h"
#include "bench/RawSession.h"

namespace bench {

// The near-physical limit: a plain loop over the Firebird client API (see RawSession).
class RawContender : public Contender {
public:
    // keepAttached: Hold keeps its attachment (and with it the engine's page cache) while the rows
    // are held, as a client that goes on working does.
    explicit RawContender(bool keepAttached = false) : m_keepAttached(keepAttached) {}
    double Open(const StoreLocation& where) override;
    double AllRows(const StoreLocation& where, long expected) override;
    PostTiming Post(const StoreLocation& where, Change kind, long k, const PostPlan& plan) override;
    long Hold(const StoreLocation& where, long expected) override;

private:
    bool m_keepAttached;
    std::unique_ptr<RawSession> m_session;
    RecordSet m_held;
};

// The statements of the raw posting loop: the same shape as the program's update statements,
// and the read-back of a row before it is written, as the deliveries' refresh statement reads it.
extern const char* const kRawInsert;
extern const char* const kRawModify;
extern const char* const kRawDelete;
extern const char* const kRawCheck;
// Compare-and-set: the values as read in the where clause (without the "returning" that the
// per-row loop adds to learn whether the row was touched, kCasAnswer).
extern const char* const kRawModifyCas;
extern const char* const kRawDeleteCas;
extern const char* const kCasAnswer;
// Their parameters: the row as edited (modifications), then the row as read.
std::vector<ParamFrom> ModifyCasParams(const RecordSet& edited, const RecordSet& read);
std::vector<ParamFrom> DeleteCasParams(const RecordSet& read);

} // namespace bench
