// SPDX-License-Identifier: MIT
#include "platform/serial/legacy_code_page.h"

#include <QString>
#include <QStringDecoder>

#include <algorithm>

namespace platform {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The code page through QStringDecoder. Controls never reach it: no code
// page the decoder accepts has them inside a multibyte character, and ICU's
// Shift_JIS swaps 0x1A, 0x1C and 0x7F the IBM way. Its substitutes, U+001A
// and U+FFFD, therefore always mark an undecodable sequence.
class QtLegacyCodePage final : public core::LegacyCodePage {
public:
    explicit QtLegacyCodePage(const QByteArray &name) : m_name(name), m_decoder(name.constData())
    {
        if (!m_decoder.isValid()) {
            // Never lose the bytes over a bad name; Qt always has Latin-1.
            m_name = "ISO-8859-1";
            m_decoder = QStringDecoder(QStringDecoder::Latin1);
        }
    }

    std::string name() const override { return m_name.toStdString(); }

    std::size_t decode(std::string_view run, bool complete, std::u16string &out, std::size_t &replaced) override
    {
        const QByteArrayView bytes(run.data(), static_cast<qsizetype>(run.size()));
        if (complete) {
            decodeEnded(bytes, out, replaced);
            return 0;
        }
        m_decoder.resetState();
        const std::size_t at = append(bytes, out);
        // A LF is no part of any character: it shows whether the run left
        // one open.
        if (QString(m_decoder.decode(QByteArrayView("\n", 1))).size() == 1) {
            markReplaced(out, at, replaced);
            return 0;
        }
        // The incomplete character is the bytes whose removal leaves the
        // text unchanged.
        const QString text = QString::fromUtf16(out.data() + at, static_cast<qsizetype>(out.size() - at));
        std::size_t held = 0;
        for (qsizetype j = 1; j <= std::min<qsizetype>(3, bytes.size()); ++j) {
            m_decoder.resetState();
            if (m_decoder.decode(bytes.chopped(j)) != text)
                break;
            held = static_cast<std::size_t>(j);
        }
        if (held == 0) {
            out.resize(at);
            decodeEnded(bytes, out, replaced);
            return 0;
        }
        markReplaced(out, at, replaced);
        return held;
    }

private:
    // Decodes `bytes` straight into the end of `out`; returns where they begin.
    std::size_t append(QByteArrayView bytes, std::u16string &out)
    {
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(m_decoder.requiredSpace(bytes.size())));
        QChar *begin = reinterpret_cast<QChar *>(out.data());
        const QChar *end = m_decoder.appendToBuffer(begin + at, bytes);
        out.resize(static_cast<std::size_t>(end - begin));
        return at;
    }

    // Decodes a run with a LF after it (which ends an unfinished sequence
    // the way ICU does when it meets a control) and leaves the LF out.
    void decodeEnded(QByteArrayView run, std::u16string &out, std::size_t &replaced)
    {
        QByteArray ended = run.toByteArray();
        ended.append('\n');
        m_decoder.resetState();
        const std::size_t at = append(ended, out);
        out.pop_back();
        markReplaced(out, at, replaced);
    }

    static void markReplaced(std::u16string &out, std::size_t from, std::size_t &replaced)
    {
        for (std::size_t i = from; i < out.size(); ++i) {
            if (out[i] == u'\x1a' || out[i] == kReplacement) {
                out[i] = kReplacement;
                ++replaced;
            }
        }
    }

    QByteArray m_name;
    QStringDecoder m_decoder;
};

} // namespace

std::unique_ptr<core::LegacyCodePage> qtLegacyCodePage(const QByteArray &name)
{
    if (name.isEmpty())
        return nullptr;
    return std::make_unique<QtLegacyCodePage>(name);
}

core::ByteDecoder byteDecoderFor(const QByteArray &legacyName)
{
    return core::ByteDecoder(qtLegacyCodePage(legacyName));
}

} // namespace platform
