#include "config_store/config_names.h"

#include "common/file_name_text.h"

#include <QLatin1StringView>
#include <algorithm>
#include <dirent.h>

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

    explicit OrderPrefix(QStringView name)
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
        for (int k = 0; k < 8; ++k) {
            high = (high << 8) | bytes[k];
            low = (low << 8) | bytes[8 + k];
        }
    }
};

void appendFileName(QByteArrayView bytes, QString& names)
{
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            names.append(fileNameText(bytes));
            return;
        }
    }
    names.append(QLatin1StringView(bytes)); // the same characters, without a converter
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
    struct Entry {
        OrderPrefix prefix;
        std::uint32_t start;
        std::uint32_t length;
    };
    ConfigNameList list;
    std::vector<Entry> entries;
    if (DIR* dir = ::opendir(dirPath.constData())) {
        static constexpr QByteArrayView extension(".txt");
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArrayView fileName(entry->d_name);
            if (!fileName.endsWith(extension))
                continue;
            const qsizetype start = list.text_.size();
            appendFileName(fileName.chopped(extension.size()), list.text_);
            const QStringView name = QStringView(list.text_).sliced(start);
            entries.push_back({OrderPrefix(name), std::uint32_t(start), std::uint32_t(name.size())});
        }
        ::closedir(dir);
    }
    list.text_.squeeze();
    const QStringView text(list.text_);
    std::sort(entries.begin(), entries.end(), [text](const Entry& x, const Entry& y) {
        if (x.prefix.high != y.prefix.high)
            return x.prefix.high < y.prefix.high;
        if (x.prefix.low != y.prefix.low)
            return x.prefix.low < y.prefix.low;
        return inListingOrder(text.sliced(x.start, x.length), text.sliced(y.start, y.length));
    });
    list.spans_.reserve(entries.size());
    for (const Entry& entry : entries)
        list.spans_.push_back({entry.start, entry.length});
    return list;
}
