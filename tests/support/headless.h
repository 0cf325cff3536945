#pragma once

// Installs a headless desktop for one test and removes it afterwards.

#include <memory>

#include "platform/desktop.h"
#include "platform/headless/headless_backend.h"

namespace testing_support {

class HeadlessDesktop {
public:
    explicit HeadlessDesktop(platform::HeadlessBackend::Options options = {}) {
        auto backend = std::make_unique<platform::HeadlessBackend>(options);
        backend_ = backend.get();
        desktop_ = &platform::Desktop::Install(std::move(backend));
    }
    ~HeadlessDesktop() { platform::Desktop::Uninstall(); }
    HeadlessDesktop(const HeadlessDesktop&) = delete;
    HeadlessDesktop& operator=(const HeadlessDesktop&) = delete;

    platform::Desktop& desktop() { return *desktop_; }
    platform::HeadlessBackend& backend() { return *backend_; }
    // The colour of one screen pixel as it is composed now.
    platform::COLORREF ScreenPixel(int x, int y) {
        return backend_->Screenshot()->PixelColor(x, y);
    }
    std::unique_ptr<platform::Bitmap> Screenshot() { return backend_->Screenshot(); }

private:
    platform::HeadlessBackend* backend_;
    platform::Desktop* desktop_;
};

} // namespace testing_support
