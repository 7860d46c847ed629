#pragma once
// An X display of the test's own: an Xvfb on a display number no server holds, started one at a
// time across test programs (so parallel ones never share one), and ended with this object.

#include <string>

#include <sys/types.h>

namespace test_support {

class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool ready() const { return !name_.empty(); }
    const std::string& name() const { return name_; }        // e.g. ":99"
    const std::string& failure() const { return failure_; }  // why it is not ready

private:
    pid_t xvfb_ = 0;
    std::string name_;
    std::string failure_;
};

}  // namespace test_support
