/*
 * Copies a whole blob between the database and a string, in pieces the engine accepts. Both
 * directions open a handle, loop over segments and close it, checking the Status after each step.
 * A successful close releases the interface itself, so the counted reference must then be given up
 * without a second release. The overloads taking wrappers only unwrap them and forward.
 */
#include "platform/db/fb/Blob.h"

#include <algorithm>
#include <string>

#include "platform/db/fb/Attachment.h"
#include "platform/db/fb/Live.h"
#include "platform/db/fb/ServerCall.h"
#include "platform/db/fb/Status.h"
#include "platform/db/fb/Transaction.h"

namespace fb {

namespace {

void Check(Status& st, const char* context, const char* operation)
{
    if (!st.Failed()) {
        return;
    }
    if (!context) {
        throw st.Error(operation);
    }
    throw st.Error((std::string(context) + ": " + operation).c_str());
}

} // namespace

std::string ReadBlob(Firebird::IAttachment* att, Firebird::ITransaction* tra, const ISC_QUAD& id, const char* context)
{
    Status st;
    // openBlob takes a pointer to a non-const id, so it gets a copy.
    ISC_QUAD q = id;
    CountedRef<Firebird::IBlob, Kind::Blob> blob;
    OnServer([&] { blob.reset(att->openBlob(&st, tra, &q, 0, nullptr)); });
    Check(st, context, "Blob::open");
    std::string bytes;
    char buf[8192];
    for (;;) {
        unsigned got = 0;
        int rc = 0;
        OnServer([&] { rc = blob->getSegment(&st, sizeof buf, buf, &got); });
        Check(st, context, "Blob::getSegment");
        // Appended before the end test, and a segment larger than the buffer simply takes more
        // rounds: 20000 bytes arrive as 8192, 8192 and 3616.
        bytes.append(buf, got);
        if (rc == Firebird::IStatus::RESULT_NO_DATA) {
            break;
        }
    }
    // Everything is read: a failed close only leaves the blob to be released with its reference.
    OnServer([&] { blob->close(&st); });
    if (!st.Failed()) {
        (void)blob.release();
    }
    return bytes;
}

ISC_QUAD CreateBlob(Firebird::IAttachment* att, Firebird::ITransaction* tra, std::string_view bytes)
{
    ISC_QUAD id{};
    Status st;
    CountedRef<Firebird::IBlob, Kind::Blob> blob;
    OnServer([&] { blob.reset(att->createBlob(&st, tra, &id, 0, nullptr)); });
    st.Check("Blob::create");
    // A segment's length is limited to 16 bits, so the bytes are cut up: 70000 become 32768, 32768
    // and 4464. Empty input writes no segment and still gives the id of an empty blob.
    for (std::size_t pos = 0; pos < bytes.size(); pos += 32768) {
        const auto n = static_cast<unsigned>(std::min<std::size_t>(32768, bytes.size() - pos));
        OnServer([&] { blob->putSegment(&st, n, bytes.data() + pos); });
        st.Check("Blob::putSegment");
    }
    OnServer([&] { blob->close(&st); });
    // Unlike in ReadBlob, a failed close throws: the blob is complete only once closed, and its id
    // must not be stored before that.
    st.Check("Blob::close");
    (void)blob.release();
    return id;
}

std::string ReadBlob(const Attachment& att, const Transaction& tra, const BlobId& id, const char* context)
{
    return ReadBlob(att.get(), tra.get(), id, context);
}

BlobId CreateBlob(const Attachment& att, const Transaction& tra, std::string_view bytes)
{
    return CreateBlob(att.get(), tra.get(), bytes);
}

} // namespace fb
