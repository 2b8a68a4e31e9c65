// The whole-number rule: text and bytes agree, and every value read writes back to itself.
#include "common/whole_number.h"
#include "fuzz/fuzz_support.h"

#include <QByteArray>
#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<int> fromBytes = parseWholeNumber(QByteArrayView(bytes));
    const QString text = QString::fromLatin1(bytes);
    FUZZ_CHECK(parseWholeNumber(QStringView(text)) == fromBytes);
    if (fromBytes) {
        FUZZ_CHECK(parseWholeNumber(QByteArrayView(QByteArray::number(*fromBytes))) == fromBytes);
        FUZZ_CHECK(!bytes.endsWith(' ') && !bytes.isEmpty());
    }
    return 0;
}
