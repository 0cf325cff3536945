#pragma once

// The game window's desktop services: the player's addresses for the
// movie, start at logon, clearing the web cache, and starting a fresh
// launcher. The window asks its questions; these do the work.

#include <string>

namespace game {

// The first network interface with a hardware address (loopback left out)
// as six "%02x" bytes joined by "-"; 00-00-00-00-00-00 without one.
std::string NetworkAddressText();

// The address between the first "[" and "]" of the first line holding both;
// empty when no line does.
std::string ParseEchoedAddress(const std::string& page);
// The external address the echo page reports, asked for with a bound of 3 s
// for the whole transfer; "127.0.0.1" when the page is not set, silent,
// fails or holds no address.
std::string ExternalAddress(const std::string& echoUrl);

// Start at logon: a desktop entry in the autostart folder running the
// executable with "/autorun", and the marker config.ini ([Setup] AutoBoot)
// in a base directory derived from a start directory.
struct AutoStart {
    std::string name;        // the entry's file and Name=: initname or the executable's name
    std::string executable;  // its full path
    std::string desktop;     // the user's desktop folder
    std::string cacheFolder; // stands in for the desktop's drive root

    // The start directory itself, or the cache folder when it is the desktop.
    std::string MarkerBase(const std::string& startDir) const;
    // AutoBoot of the marker for that start directory is 1 or more.
    bool Read(const std::string& startDir) const;
    // Writes (or removes) the autostart entry and the marker for the
    // executable's directory, each all at once; false when a write failed.
    bool Write(bool on) const;
    std::string EntryPath() const;
};

// Empties the web cache entry by entry; the number of entries deleted.
int ClearBrowserCache();

// Starts the launcher anew, without arguments.
bool RelaunchLauncher(const std::string& executable);

} // namespace game
