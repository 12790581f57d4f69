// SPDX-License-Identifier: MIT
#pragma once

#include "core/byte_decoder.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace win {

// The code page SCNFERRY_ENCODING names: a number ("1252", "cp1252"), a
// Windows name ("windows-1252") or a common label ("shift_jis", "gbk",
// "big5", "euc-kr", "iso-8859-1", "utf-8"). Empty when it names none.
std::optional<unsigned> codePageByName(std::string_view name);

// The system's legacy 8-bit text, the ANSI code page the original platform
// read every byte with: GetACP(), or the code page SCNFERRY_ENCODING names.
class WinCodePage final : public core::LegacyCodePage {
public:
    explicit WinCodePage(unsigned codePage);
    // GetACP(), unless SCNFERRY_ENCODING names another; a name it does not
    // know is told on standard error and the ANSI code page is used.
    static WinCodePage fromEnvironment();

    unsigned codePage() const { return m_codePage; }
    std::string name() const override;
    // With complete=false a lead byte at the end waits for its trail byte
    // (IsDBCSLeadByteEx): it is left out and its length returned.
    std::size_t decode(std::string_view run, bool complete, std::u16string &out, std::size_t &replaced) override;

private:
    unsigned m_codePage;
};

} // namespace win
