#pragma once

#include <memory>

#include "bench/Contender.h"
#include "bench/RawSession.h"

namespace bench {

// The near-physical limit: a plain loop over the Firebird client API (see RawSession).
class RawContender : public Contender {
public:
    double Open(const StoreLocation& where) override;
    double AllRows(const StoreLocation& where, long expected) override;
    PostTiming Post(const StoreLocation& where, Change kind, long k, const PostPlan& plan) override;
    long Hold(const StoreLocation& where, long expected) override;

private:
    RecordSet m_held;
};

// The statements of the raw posting loop: the same shape as the program's update statements,
// and the read-back of a row before it is written, as the deliveries' refresh statement reads it.
extern const char* const kRawInsert;
extern const char* const kRawModify;
extern const char* const kRawDelete;
extern const char* const kRawCheck;

} // namespace bench
