#include "config_store/config_names.h"

#include "common/dir_stream.h"
#include "common/file_name_text.h"
#include "common/log_categories.h"

#include <QLatin1StringView>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cerrno>
#include <sys/stat.h>
#include <utility>

bool isPlainConfigName(QStringView name)
{
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') && name != u"." && name != u"..";
}

namespace {

// A UTF-16 unit upper-cased on its own (simple mapping), as the Windows file system compares
// names when it lists a directory: "ab" comes before "a_b". Units of a surrogate pair stay as
// they are.
char16_t upperUnit(char16_t unit)
{
    if (unit < 0x80)
        return unit >= u'a' && unit <= u'z' ? char16_t(unit - 32) : unit;
    if (QChar::isSurrogate(unit))
        return unit;
    const char32_t mapped = QChar::toUpper(char32_t(unit));
    return mapped <= 0xFFFF ? char16_t(mapped) : unit;
}

// The listing order: upper-cased units first, then the names' own units.
bool inListingOrder(QStringView a, QStringView b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = upperUnit(a[i].unicode());
        const char16_t y = upperUnit(b[i].unicode());
        if (x != y)
            return x < y;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a.compare(b, Qt::CaseSensitive) < 0;
}

// The first 16 bytes of a name's upper-cased units, each unit written as UTF-8 writes a
// character of that value (1 to 3 bytes), zeros after the end. Such bytes keep the order of
// the units, so two names whose prefixes differ are ordered by two number comparisons;
// only names that agree in them are compared in full.
struct OrderPrefix {
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    static OrderPrefix of(QStringView name)
    {
        unsigned char bytes[16] = {};
        int filled = 0;
        for (qsizetype i = 0; i < name.size() && filled < 16; ++i) {
            const char16_t unit = upperUnit(name[i].unicode());
            unsigned char code[3];
            int length = 1;
            if (unit < 0x80) {
                code[0] = static_cast<unsigned char>(unit);
            } else if (unit < 0x800) {
                code[0] = static_cast<unsigned char>(0xC0 | (unit >> 6));
                code[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
                length = 2;
            } else {
                code[0] = static_cast<unsigned char>(0xE0 | (unit >> 12));
                code[1] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
                code[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
                length = 3;
            }
            for (int k = 0; k < length && filled < 16; ++k)
                bytes[filled++] = code[k];
        }
        return fromBytes(bytes);
    }

    static OrderPrefix fromBytes(const unsigned char* bytes)
    {
        return {qFromBigEndian<std::uint64_t>(bytes), qFromBigEndian<std::uint64_t>(bytes + 8)};
    }
};

// A name of the listing: where it stands in the listing's text, and its order prefix.
struct Entry {
    OrderPrefix prefix;
    std::uint32_t start;
    std::uint32_t length;

    unsigned prefixByte(int i) const
    {
        return unsigned((i < 8 ? prefix.high >> (56 - 8 * i) : prefix.low >> (120 - 8 * i)) & 0xFF);
    }
    bool hasPrefixOf(const Entry& other) const
    {
        return prefix.high == other.prefix.high && prefix.low == other.prefix.low;
    }
    QStringView name(QStringView text) const { return text.sliced(start, length); }
};

// Orders entries by their prefixes: one stable counting pass a byte, the last byte first, so
// that the cost grows with the number of names and not with its logarithm as well; a byte
// that every name has alike (a shared beginning, the zeros after short names) takes no pass.
// Entries with equal prefixes keep their order.
void sortByPrefix(std::vector<Entry>& entries)
{
    const std::size_t count = entries.size();
    if (count < 2)
        return;
    // How many names have each value at each byte, all counted in one pass; a pass moves the
    // entries but leaves these counts as they are.
    std::vector<std::array<std::uint32_t, 256>> counts(16);
    for (const Entry& entry : entries) {
        for (int byte = 0; byte < 8; ++byte) {
            ++counts[byte][(entry.prefix.high >> (56 - 8 * byte)) & 0xFF];
            ++counts[8 + byte][(entry.prefix.low >> (56 - 8 * byte)) & 0xFF];
        }
    }
    std::vector<Entry> sorted;
    for (int byte = 15; byte >= 0; --byte) {
        std::array<std::uint32_t, 256>& offsets = counts[std::size_t(byte)];
        if (offsets[entries.front().prefixByte(byte)] == count)
            continue;
        sorted.resize(count);
        std::uint32_t next = 0;
        for (std::uint32_t& offset : offsets)
            next += std::exchange(offset, next);
        for (const Entry& entry : entries)
            sorted[offsets[entry.prefixByte(byte)]++] = entry;
        entries.swap(sorted);
    }
}

// Appends the characters of a file name (without its extension) to `text`; gives the name's
// order prefix. Most names are ASCII: their characters and prefix come straight from the bytes.
OrderPrefix appendName(QByteArrayView bytes, QString& text)
{
    const qsizetype start = text.size();
    text.resize(start + bytes.size());
    QChar* out = text.data() + start;
    unsigned char prefix[16] = {};
    unsigned seen = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        seen |= c;
        out[i] = QChar(c);
        if (i < 16)
            prefix[i] = c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
    }
    if (seen < 0x80)
        return OrderPrefix::fromBytes(prefix);
    text.resize(start);
    text.append(fileNameText(bytes));
    return OrderPrefix::of(QStringView(text).sliced(start));
}

} // namespace

qsizetype ConfigNameList::indexOf(QStringView name) const
{
    for (qsizetype i = 0; i < size(); ++i) {
        if (at(i) == name)
            return i;
    }
    return -1;
}

QStringList ConfigNameList::toStringList() const
{
    QStringList names;
    names.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        names.append(at(i).toString());
    return names;
}

ConfigNameList ConfigNameList::listDirectory(const QByteArray& dirPath)
{
    // Every entry counts, whatever its kind (a directory, a broken link); only the name decides.
    ConfigNameList list;
    std::vector<Entry> entries;
    if (DirStream dir = DirStream::open(dirPath.constData())) {
        // The directory's size (a few dozen bytes a name on common file systems) is room enough
        // for the names and their entries, taken in one block each instead of a growing series
        // whose discarded steps would stay with the process.
        struct stat st {};
        if (::fstat(dir.fd(), &st) == 0 && st.st_size > 0) {
            const auto room = qsizetype(std::min<off_t>(st.st_size, off_t(64) << 20));
            entries.reserve(std::size_t(room / 16));
            list.text_.reserve(room);
        }
        const QByteArrayView extension(kConfigExtension);
        while (const dirent* entry = dir.next()) {
            const QByteArrayView fileName(entry->d_name);
            if (!fileName.endsWith(extension))
                continue;
            const qsizetype start = list.text_.size();
            const OrderPrefix prefix = appendName(fileName.chopped(extension.size()), list.text_);
            entries.push_back({prefix, std::uint32_t(start), std::uint32_t(list.text_.size() - start)});
        }
    } else if (errno != ENOENT) {
        qCDebug(lcStore, "The configurations directory cannot be listed: %s", qPrintable(qt_error_string(errno)));
    }
    list.text_.squeeze();
    sortByPrefix(entries);
    // Names whose prefixes agree are put in order by comparing them in full.
    const QStringView text(list.text_);
    for (auto run = entries.begin(); run != entries.end();) {
        const auto end =
            std::find_if(run + 1, entries.end(), [&run](const Entry& entry) { return !entry.hasPrefixOf(*run); });
        if (end - run > 1) {
            std::sort(run, end,
                      [text](const Entry& x, const Entry& y) { return inListingOrder(x.name(text), y.name(text)); });
        }
        run = end;
    }
    list.spans_.reserve(entries.size());
    for (const Entry& entry : entries)
        list.spans_.push_back({entry.start, entry.length});
    return list;
}

ConfigNameListing::ConfigNameListing(QByteArray dirPath)
    : dirPath_(std::move(dirPath)), listing_(std::async(std::launch::async, &ConfigNameList::listDirectory, dirPath_))
{
}

ConfigNameListing::~ConfigNameListing()
{
    if (listing_.valid())
        listing_.wait();
}

ConfigNameList ConfigNameListing::take()
{
    return listing_.valid() ? listing_.get() : ConfigNameList();
}
