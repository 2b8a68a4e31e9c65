#include "config_store/text_file.h"

#include "common/text_lines.h"
#include "config_store/config_files.h"

#include <cerrno>
#include <unistd.h>

namespace {

constexpr qsizetype kPiece = qsizetype{64} * 1024;

// Calls `take` with the file's bytes from its start to its end, a piece at a time; false on a
// read error or when `take` returns false.
template <typename Take> bool readPieces(int fd, Take&& take)
{
    char buffer[kPiece];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!take(QByteArrayView(buffer, n)))
            return true;
        offset += n;
    }
}

} // namespace

TextFile::TextFile(const QByteArray& nativePath) : file_(nativePath, LockedFile::Mode::Read)
{
    measure(&nativePath);
}

TextFile::TextFile(UniqueFd fd, int error) : file_(std::move(fd), error)
{
    measure(nullptr);
}

void TextFile::measure(const QByteArray* path)
{
    // Only a plain file holds a text. When the open failed, the path is looked at again: no such
    // file is missing; a file that is there but could not be opened is unreadable.
    if (file_.isOpen()) {
        if (!file_.isRegularFile())
            return;
    } else {
        const int error = file_.error();
        if (error == ENOENT || error == ENOTDIR || error == ELOOP)
            return;
        if (path && !isOrdinaryFile(*path))
            return;
    }
    status_ = Status::Unreadable;
    error_ = file_.error();
    if (!file_.isOpen())
        return;

    if (file_.size() <= kHeldBytes) {
        Result<QByteArray> bytes = file_.readAll(2);
        if (!bytes) {
            error_ = file_.error();
            return;
        }
        error_ = 0;
        held_ = configTextFromBytes(std::move(bytes).value());
        isHeld_ = true;
        size_ = held_.size();
        status_ = Status::Read;
        return;
    }
    TextMeasure measure;
    const bool read = readPieces(file_.fd(), [&measure](QByteArrayView piece) {
        measure.feed(piece);
        return true;
    });
    if (!read) {
        error_ = errno;
        return;
    }
    error_ = 0;
    measure.finish();
    size_ = measure.size();
    asStored_ = measure.isAsStored();
    storedBytes_ = measure.storedBytes();
    addsLastBreak_ = measure.addsLastBreak();
    status_ = Status::Read;
}

bool TextFile::readText(const std::function<bool(QByteArrayView)>& out) const
{
    if (status_ != Status::Read)
        return false;
    if (isHeld_)
        return out(held_);
    qint64 left = size_; // the text may come out no longer than it was measured
    bool going = true;
    QByteArray converted;
    converted.reserve(2 * kPiece); // a piece of lone CRs doubles
    CrLfLines lines;
    const auto append = [&converted, &left](QByteArrayView run) {
        run.truncate(qsizetype(std::min<qint64>(run.size(), left)));
        converted.append(run);
        left -= run.size();
    };
    const auto flush = [&] {
        if (!converted.isEmpty())
            going = out(converted);
        converted.truncate(0);
        return going;
    };
    const bool read = readPieces(file_.fd(), [&](QByteArrayView piece) {
        lines.feed(piece, append);
        return flush() && left > 0;
    });
    if (!read || !going)
        return false;
    lines.finish(append);
    return flush() && left == 0;
}

QByteArray configTextFromBytes(QByteArray bytes)
{
    TextMeasure measure;
    measure.feed(bytes);
    measure.finish();
    // The common case, a file written by this program, needs no copy.
    if (measure.isAsStored()) {
        if (measure.storedBytes() < bytes.size()) // else a view of bytes it does not own stays one
            bytes.truncate(qsizetype(measure.storedBytes()));
        if (measure.addsLastBreak())
            bytes.append("\r\n", 2);
        return bytes;
    }
    QByteArray text;
    text.reserve(measure.size());
    CrLfLines lines;
    const auto append = [&text](QByteArrayView run) { text.append(run); };
    lines.feed(bytes, append);
    lines.finish(append);
    return text;
}
