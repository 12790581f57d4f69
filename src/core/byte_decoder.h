// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace core {

// A legacy (ANSI) code page as the platform decodes it: ICU through Qt on
// Linux, MultiByteToWideChar on Windows.
class LegacyCodePage {
public:
    virtual ~LegacyCodePage() = default;
    // The code page's name, for messages.
    virtual std::string name() const = 0;
    // `run` holds no control byte (<0x20, 0x7F). complete=false: the line goes on, an incomplete
    // character at the end is left out and its length (0..3) returned. Undecodable bytes become
    // U+FFFD, each counted in `replaced`.
    virtual std::size_t decode(std::string_view run, bool complete, std::u16string &out, std::size_t &replaced) = 0;
};

// Turns received bytes into text, one line at a time (a line ends with CR
// or LF, or when the owner reports the line quiet with flush()). A line that
// is valid UTF-8 is UTF-8; any other line is decoded whole with the legacy
// code page, so that a multibyte legacy text is never cut into accidental
// UTF-8 characters and single-byte leftovers. ASCII is the same in both and
// goes out at once; from a line's first other byte on, its text is held
// until the line shows which it is: an invalid UTF-8 sequence (legacy, and
// the rest of the line follows at once), its end, or kDecideAfter bytes of
// valid UTF-8. A character split across two reads stays whole either way.
// Bytes the code page cannot map become U+FFFD and are counted; nothing is
// dropped, NUL is kept, and C0 controls and DEL always stand for themselves
// (they never reach the code page).
// Pure: no timer, no output; the serial control drives it.
class ByteDecoder {
public:
    // So much valid UTF-8 in one line is no accident of a legacy text.
    static constexpr std::size_t kDecideAfter = 1024;

    explicit ByteDecoder(std::unique_ptr<LegacyCodePage> legacy /* null: none, non-UTF-8 bytes become U+FFFD */);
    ~ByteDecoder();
    ByteDecoder(ByteDecoder &&) noexcept;
    ByteDecoder &operator=(ByteDecoder &&) noexcept;

    // Decodes what is decided; the rest is held for the next call.
    std::u16string decode(std::string_view bytes);
    // True while bytes are held.
    bool hasPendingTail() const;
    // True while bytes are held or the current line has been taken as legacy
    // text: the owner calls flush() once the line has been quiet a while.
    bool lineOpen() const;
    // The line is over: decides and decodes the held bytes (an incomplete
    // sequence at the end in its single-byte meaning where the code page
    // gives it one, else U+FFFD) and starts a new line.
    std::u16string flush();
    // Forgets held bytes and the current line (the waiting input is being
    // discarded).
    void reset();

    // Replacement characters put in for undecodable bytes in the lines ended
    // since the last call.
    std::size_t takeReplaced();
    // The legacy code page's name; empty when there is none.
    std::string legacyName() const;

private:
    // Decodes legacy text up to and including the line's end, if `bytes`
    // holds it; returns how many bytes it took.
    std::size_t decodeLegacyLine(std::string_view bytes, bool complete, std::u16string &out);
    std::u16string decodeUtf8Only(std::string_view bytes, bool complete);
    void endLine();

    std::unique_ptr<LegacyCodePage> m_legacy;
    std::string m_held;
    bool m_lineIsLegacy = false;
    std::size_t m_lineReplaced = 0;
    std::size_t m_replaced = 0;
};

} // namespace core
