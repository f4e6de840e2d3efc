#pragma once
// A flag set for the length of a scope.

namespace tavro::detail {

// Sets a flag for the length of a scope, so that a call made from inside a callback can be refused.
class BusyScope {
public:
    explicit BusyScope(bool& busy) : Busy_(busy) { Busy_ = true; }
    ~BusyScope() { Busy_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& Busy_;
};

}  // namespace tavro::detail
