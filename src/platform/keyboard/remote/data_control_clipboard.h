// SPDX-License-Identifier: MIT
#pragma once

#include "platform/keyboard/remote/paste_clipboard.h"

#include <QString>

#include <memory>

namespace platform::remote {

// The clipboard through the Wayland data control protocol
// (zwlr_data_control_manager_v1), which KWin offers every client: no window
// needed. A connection of its own, served by a thread of its own.
class DataControlClipboard final : public PasteClipboard {
public:
    // Connects to WAYLAND_DISPLAY. nullptr with the reason in *whyNot.
    static std::unique_ptr<DataControlClipboard> connect(QString *whyNot);
    ~DataControlClipboard() override;

    void save(Clock::time_point deadline) override;
    bool offer(const QString &text, QString *why) override;
    std::uint64_t mark() const override;
    bool taken(std::uint64_t mark, Clock::time_point deadline,
               const std::function<bool()> &keepWaiting) override;
    void restore() override;

    struct Impl;

private:
    explicit DataControlClipboard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m;
};

} // namespace platform::remote
