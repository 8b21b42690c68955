#pragma once

#include "ChildProcess.h"

#include <memory>
#include <string>

namespace kov::test::daw
{
// An X server of a DAW run's own (Xvfb, no window manager), so the DAW's windows lie over no
// window another test reads back from the screen it shares. Only clients holding its cookie
// (XAUTHORITY=authority()) may connect; it stops when this goes out of scope.
class PrivateDisplay
{
public:
    explicit PrivateDisplay (const std::string& folder);
    PrivateDisplay (const PrivateDisplay&) = delete;
    PrivateDisplay& operator= (const PrivateDisplay&) = delete;

    // Empty when the server runs; otherwise why it does not.
    const std::string& failure() const { return whyNot; }
    // The DISPLAY and XAUTHORITY its clients are given.
    const std::string& display() const { return name; }
    const std::string& authority() const { return authorityFile; }

private:
    std::string authorityFile, name, whyNot;
    std::unique_ptr<ChildProcess> server;
};
} // namespace kov::test::daw
