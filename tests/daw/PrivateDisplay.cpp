#include "PrivateDisplay.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <random>
#include <thread>

namespace kov::test::daw
{
namespace
{
// An Xauthority file of one entry for any display (FamilyWild), as xauth writes them: each field
// a big-endian 16-bit length, then its bytes.
bool writeAuthority (const std::string& path)
{
    std::random_device random; // the kernel's, as mcookie's
    std::string cookie;
    for (int i = 0; i < 16; ++i)
        cookie.push_back ((char) (random() & 0xff));

    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    const auto field = [&] (const std::string& bytes) {
        out.put ((char) (bytes.size() >> 8)).put ((char) (bytes.size() & 0xff)) << bytes;
    };
    out.put ((char) 0xff).put ((char) 0xff); // FamilyWild
    field ("");                               // any address
    field ("");                               // any display number
    field ("MIT-MAGIC-COOKIE-1");
    field (cookie);
    return out.good();
}
} // namespace

PrivateDisplay::PrivateDisplay (const std::string& folder) : authorityFile (folder + "/Xauthority")
{
    if (! writeAuthority (authorityFile))
    {
        whyNot = "cannot write " + authorityFile;
        return;
    }
    // -displayfd 1: it picks a free display and writes its number to standard output once ready.
    const auto numberFile = folder + "/xvfb-display", log = folder + "/xvfb.log";
    server = std::make_unique<ChildProcess> (std::vector<std::string> { "Xvfb", "-displayfd", "1", "-auth", authorityFile, "-nolisten",
                                                                        "tcp", "-screen", "0", "1280x800x24" },
                                             EnvironmentChanges {}, numberFile, log); // SIGTERM: it removes its socket and lock
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    for (;;)
    {
        const auto number = readFile (numberFile);
        if (! number.empty() && number.back() == '\n')
        {
            name = std::string (":").append (number, 0, number.size() - 1);
            return;
        }
        if (const auto status = server->waitForExit (0.0))
        {
            whyNot = (*status == 127 ? std::string ("could not run Xvfb (is Debian's xvfb installed?)")
                                     : "Xvfb ended with status " + std::to_string (*status))
                     + ":\n" + readFile (log);
            return;
        }
        if (std::chrono::steady_clock::now() > deadline)
        {
            whyNot = "Xvfb did not start within 30 s:\n" + readFile (log);
            return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}
} // namespace kov::test::daw
