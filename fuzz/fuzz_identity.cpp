// Splitting the identity reply: fields never hold a separator and never invent text.
#include "controller_link/controller_client.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView reply(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArrayList fields = splitIdentityReply(reply);
    qsizetype total = 0;
    for (const QByteArray& field : fields) {
        FUZZ_CHECK(!field.contains(';') && !field.contains('\r') && !field.contains('\n') && !field.contains('\0'));
        total += field.size();
    }
    FUZZ_CHECK(total <= reply.size());
    FUZZ_CHECK(fields.size() <= reply.size());
    return 0;
}
