/*
 * Passes changes of one source setting on to the views, whose callbacks sit in a map under a token
 * per view.
 */
#include "Velvane/ui/ArtEnvironment.hpp"

namespace velvane {

class SharedMotionSetting::View final : public MotionSetting {
public:
    View(SharedMotionSetting& owner, std::uint64_t token) : owner_(owner), token_(token) {}
    ~View() override { owner_.callbacks_.erase(token_); }
    bool value() const override { return owner_.source_.value(); }
    void setOnChange(std::function<void()> onChange) override {
        if (onChange) {
            owner_.callbacks_[token_] = std::move(onChange);
        } else {
            owner_.callbacks_.erase(token_);
        }
    }

private:
    SharedMotionSetting& owner_;
    std::uint64_t token_;
};

SharedMotionSetting::SharedMotionSetting(MotionSetting& source) : source_(source) {
    source_.setOnChange([this] {
        // A callback may add or destroy views, so the loop runs over a copy; the lookup in the
        // live map skips a callback whose view went away earlier in the round.
        const auto callbacks = callbacks_;
        for (const auto& [token, callback] : callbacks)
            if (callbacks_.count(token)) callback();
    });
}

SharedMotionSetting::~SharedMotionSetting() { source_.setOnChange({}); }

std::unique_ptr<MotionSetting> SharedMotionSetting::view() { return std::make_unique<View>(*this, next_++); }

} // namespace velvane
