#pragma once

#include <QByteArrayView>
#include <algorithm>
#include <cstring>

// Calls `onLine` for every line of `bytes`: the text ends at its first NUL byte; a line ends
// at CR, at LF, or at CR LF (one break); a break at the very end starts no further line.
template <typename OnLine> void forEachLine(QByteArrayView bytes, OnLine&& onLine)
{
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes = bytes.first(nul);
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n')
            ++lineEnd;
        onLine(QByteArrayView(p, lineEnd - p));
        if (lineEnd < end && *lineEnd == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n')
            p = lineEnd + 2;
        else
            p = lineEnd + 1;
    }
}

// The first `c` in [from, end), or `end` when there is none.
inline const char* findByte(const char* from, const char* end, char c)
{
    const void* at = std::memchr(from, c, size_t(end - from));
    return at ? static_cast<const char*>(at) : end;
}

// The lines of a text file written out with CR LF after every line, for bytes that come in
// pieces: the text ends at the first NUL byte; a line ends at CR, at LF or at CR LF (one
// break, also when the CR ends one piece and the LF begins the next); the last line gets its
// CR LF too. Every break that is not already CR LF, and a last line without one, makes the
// text longer than the bytes it came from, so a text exactly as long as its bytes (before any
// NUL) is those bytes.
class CrLfLines final {
public:
    // Calls `out` with the next bytes of the text (runs of `piece` and "\r\n").
    template <typename Out> void feed(QByteArrayView piece, Out&& out)
    {
        if (ended_ || piece.isEmpty())
            return;
        if (const void* nul = std::memchr(piece.data(), '\0', size_t(piece.size()))) {
            piece = piece.first(static_cast<const char*>(nul) - piece.data());
            ended_ = true;
        }
        used_ += piece.size();
        const char* p = piece.data();
        const char* const end = p + piece.size();
        // The next CR and the next LF are looked up once each and kept until passed: text
        // with CR LF breaks costs two searches a line.
        const char* cr = findByte(p, end, '\r');
        const char* lf = findByte(p, end, '\n');
        while (p < end) {
            if (afterCr_ && p == lf) {
                afterCr_ = false; // the LF of a CR LF whose break is out already
                lf = findByte(++p, end, '\n');
                continue;
            }
            const char* const lineEnd = std::min(cr, lf);
            if (lineEnd > p) {
                out(QByteArrayView(p, lineEnd - p));
                inLine_ = true;
                afterCr_ = false;
                p = lineEnd;
                if (p == end)
                    break;
            }
            out(QByteArrayView("\r\n", 2));
            inLine_ = false;
            afterCr_ = *p == '\r';
            ++p;
            if (cr < p)
                cr = findByte(p, end, '\r');
            if (lf < p)
                lf = findByte(p, end, '\n');
        }
    }

    // After the last piece: the CR LF of a last line that has none; true when it was added.
    template <typename Out> bool finish(Out&& out)
    {
        if (!inLine_)
            return false;
        out(QByteArrayView("\r\n", 2));
        inLine_ = false;
        return true;
    }

    // Bytes of the pieces that belong to the text, up to its first NUL.
    qint64 bytesUsed() const { return used_; }

private:
    qint64 used_ = 0;
    bool ended_ = false;   // a NUL came: nothing after it belongs to the text
    bool inLine_ = false;  // bytes of a line are out and its break is not
    bool afterCr_ = false; // the last byte was a CR, so an LF next completes its break
};

// The length of the text of bytes that come in pieces, and whether the text is those bytes as
// they are (up to a NUL), perhaps followed by the last line's CR LF: then they can be sent as
// they lie, with no conversion.
class TextMeasure final {
public:
    void feed(QByteArrayView piece)
    {
        lines_.feed(piece, [this](QByteArrayView run) { size_ += run.size(); });
    }
    void finish()
    {
        addsLastBreak_ = lines_.finish([this](QByteArrayView run) { size_ += run.size(); });
    }

    qint64 size() const { return size_; }
    bool isAsStored() const { return size_ == lines_.bytesUsed() + (addsLastBreak_ ? 2 : 0); }
    // When the text is as stored: its bytes taken as they are, and whether "\r\n" follows them.
    qint64 storedBytes() const { return lines_.bytesUsed(); }
    bool addsLastBreak() const { return addsLastBreak_; }

private:
    CrLfLines lines_;
    qint64 size_ = 0;
    bool addsLastBreak_ = false;
};
