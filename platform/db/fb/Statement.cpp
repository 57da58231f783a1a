/*
 * Prepares, runs and frees one Firebird statement, sending the prepare, execute, cursor and free
 * calls through OnServer so that a watched one is waited for as ServerCall.h describes. Engine
 * failures land in a status object while the call runs, and are turned into exceptions only once
 * it is back; ExecuteEach returns its failure through a parameter instead. Execute, ExecuteEach
 * and AffectedRecords share the statement's own status object, so the outcome of one must be read
 * before the next begins.
 */
#include "platform/db/fb/Statement.h"

#include "platform/db/fb/Attachment.h"
#include "platform/db/fb/ServerCall.h"
#include "platform/db/fb/Transaction.h"

namespace fb {

Statement::Statement(Statement&& other) noexcept = default;

Statement& Statement::operator=(Statement&& other) noexcept
{
    // What this object holds is freed first, since the moves below would only drop it. A failure
    // of that free is swallowed because the operator is noexcept.
    if (this != &other) {
        try {
            Free();
        } catch (...) {
        }
        m_stmt = std::move(other.m_stmt);
        m_input = std::move(other.m_input);
        m_output = std::move(other.m_output);
        m_status = std::move(other.m_status);
    }
    return *this;
}

Status& Statement::CallStatus()
{
    if (!m_status) {
        m_status = std::make_unique<Status>();
    }
    // The object is reused, so errors left by an earlier call must go, or the next check would
    // report them again.
    m_status->Clear();
    return *m_status;
}

Statement::~Statement()
{
    try {
        Free();
    } catch (...) {
    }
}

Statement Statement::Prepare(Firebird::IAttachment* att, Firebird::ITransaction* tra, const std::string& text)
{
    if (!att || !tra) {
        throw UsageError("Statement::prepare: the connection or the transaction is not open");
    }
    Statement s;
    Status st;
    // If a later check throws, s already owns the statement and its destructor frees it.
    OnServer([&] {
        s.m_stmt.reset(att->prepare(&st, tra, static_cast<unsigned>(text.size()), text.c_str(), 3,
                                    Firebird::IStatement::PREPARE_PREFETCH_METADATA));
    });
    st.Check("Statement::prepare");
    // The prepare asked for the metadata along with the statement, so these getters are called
    // directly, outside OnServer.
    s.m_input.reset(s.m_stmt->getInputMetadata(&st));
    st.Check("Statement::getInputMetadata");
    s.m_output.reset(s.m_stmt->getOutputMetadata(&st));
    st.Check("Statement::getOutputMetadata");
    return s;
}

void Statement::Execute(Firebird::ITransaction* tra, Firebird::IMessageMetadata* inMeta, void* in,
                        Firebird::IMessageMetadata* outMeta, void* out)
{
    Status& st = CallStatus();
    OnServer([&] { m_stmt->execute(&st, tra, inMeta, in, outMeta, out); });
    st.Check("Statement::execute");
}

std::size_t Statement::ExecuteEach(Firebird::ITransaction* tra, Firebird::IMessageMetadata* inMeta,
                                   const std::uint8_t* in, std::size_t length, std::size_t n, std::uint64_t* rows,
                                   std::exception_ptr& failure)
{
    failure = nullptr;
    Status& st = CallStatus();
    Firebird::IStatement* stmt = m_stmt.get();
    std::size_t ran = 0;
    const char* failed = nullptr;
    // Only the engine's calls go to the waiting thread; the messages were filled on this one.
    OnServer([&] {
        // ran is both the count of finished rows and the index of the current message: with length
        // 40, the third message starts at byte 80. If its execute fails, ran stays 2 and the
        // caller knows that row 2 is the one that failed.
        for (; ran < n; ++ran) {
            st.Clear();
            stmt->execute(&st, tra, inMeta, const_cast<std::uint8_t*>(in + ran * length), nullptr, nullptr);
            if (st.Failed()) {
                failed = "Statement::execute";
                return;
            }
            Answered();
            if (rows) {
                rows[ran] = stmt->getAffectedRecords(&st);
                if (st.Failed()) {
                    failed = "Statement::getAffectedRecords";
                    return;
                }
                Answered();
                if (rows[ran] == 0) {
                    // The execute that touched nothing still ran, so it is counted: a zero at
                    // index 2 makes the result 3, with failure left null.
                    ++ran;
                    return;
                }
            }
        }
    });
    if (failed) {
        // st still holds the errors of the failing call, because the loop returned before clearing
        // it again.
        failure = std::make_exception_ptr(st.Error(failed));
    }
    return ran;
}

Cursor Statement::OpenCursor(Firebird::ITransaction* tra, Firebird::IMessageMetadata* inMeta, void* in,
                             Firebird::IMessageMetadata* outMeta)
{
    Status st;
    Firebird::IResultSet* rs = nullptr;
    OnServer([&] { rs = m_stmt->openCursor(&st, tra, inMeta, in, outMeta, 0); });
    // Checked before the Cursor is made, so a failed open never yields one around a null result
    // set.
    st.Check("Statement::openCursor");
    return Cursor(rs);
}

std::uint64_t Statement::AffectedRecords()
{
    Status& st = CallStatus();
    ISC_UINT64 n = 0;
    OnServer([&] { n = m_stmt->getAffectedRecords(&st); });
    st.Check("Statement::getAffectedRecords");
    return n;
}

void Statement::Abandon()
{
    m_input.reset();
    m_output.reset();
    m_stmt.reset();
}

// A successful free() also gives up the interface, so the pointer is then let go without a
// release. After a failed one the reference is still ours and is dropped before the throw. Either
// way the statement ends up empty, and a second Free returns early.
void Statement::Free()
{
    m_input.reset();
    m_output.reset();
    if (!m_stmt) {
        return;
    }
    Status st;
    OnServer([&] { m_stmt->free(&st); });
    if (st.Failed()) {
        m_stmt.reset();
        st.Check("Statement::free");
    }
    (void)m_stmt.release();
}

Statement Statement::Prepare(const Attachment& att, const Transaction& tra, const std::string& text)
{
    // Null handles are caught by the overload called here.
    return Prepare(att.get(), tra.get(), text);
}

void Statement::Execute(const Transaction& tra, Firebird::IMessageMetadata* inMeta, void* in,
                        Firebird::IMessageMetadata* outMeta, void* out)
{
    Execute(tra.get(), inMeta, in, outMeta, out);
}

std::size_t Statement::ExecuteEach(const Transaction& tra, Firebird::IMessageMetadata* inMeta, const std::uint8_t* in,
                                   std::size_t length, std::size_t n, std::uint64_t* rows, std::exception_ptr& failure)
{
    return ExecuteEach(tra.get(), inMeta, in, length, n, rows, failure);
}

Cursor Statement::OpenCursor(const Transaction& tra, Firebird::IMessageMetadata* inMeta, void* in,
                             Firebird::IMessageMetadata* outMeta)
{
    return OpenCursor(tra.get(), inMeta, in, outMeta);
}

} // namespace fb
