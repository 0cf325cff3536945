/*
 * Collects host facts for the movie and runs desktop chores: the first real hardware address as
 * text, the external address read from an echo page through curl, start at logon, web cache
 * clearing and relaunching. The network helpers never report errors; every failure gives fixed
 * fallback text instead. AutoStart's Read and Write meet through MarkerBase, so Write's marker for
 * the executable's directory is the one Read finds when given that same directory.
 */
#include "game/game_services.h"

#include <SimpleIni.h>
#include <cstdio>
#include <curl/curl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sstream>

#include "app/desktop_integration.h"
#include "platform/app_base.h"
#include "platform/desktop.h"
#include "platform/web_cache.h"
#include "zolib/file_util.h"

namespace game {

std::string NetworkAddressText() {
    unsigned char mac[6] = {0, 0, 0, 0, 0, 0};
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a; a = a->ifa_next) {
            // Only link-layer (AF_PACKET) entries carry a hardware address; entries without an
            // address and loopback ones are passed over.
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET ||
                (a->ifa_flags & IFF_LOOPBACK))
                continue;
            auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            // Addresses not six bytes long, or all zero, are skipped, so the first real six-byte
            // address wins.
            if (link->sll_halen != 6)
                continue;
            bool zero = true;
            for (int i = 0; i < 6; ++i)
                zero = zero && link->sll_addr[i] == 0;
            if (zero)
                continue;
            for (int i = 0; i < 6; ++i)
                mac[i] = link->sll_addr[i];
            break;
        }
        freeifaddrs(list);
    }
    // Six bytes at two hex digits each, five dashes and the terminator make 18, so the text is
    // never cut short.
    char text[18];
    std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

std::string ParseEchoedAddress(const std::string& page) {
    std::istringstream lines(page);
    std::string line;
    while (std::getline(lines, line)) {
        size_t open = line.find('['), close = line.find(']');
        if (open != std::string::npos && close != std::string::npos)
            return open < close ? line.substr(open + 1, close - open - 1) : std::string();
    }
    return {};
}

namespace {
size_t Collect(char* data, size_t size, size_t count, void* out) {
    auto* page = static_cast<std::string*>(out);
    // Returning fewer bytes than offered makes curl abort with a write error, so the caller falls
    // back. The check comes before appending, so the page can exceed 64 KiB by one chunk.
    if (page->size() > 65536)
        return 0; // an echo page is short; anything longer is not one
    page->append(data, size * count);
    return size * count;
}
} // namespace

// The request runs where it is asked for (the user-interface thread), so
// it is bounded: a silent page costs the player at most three seconds.
std::string ExternalAddress(const std::string& echoUrl) {
    const std::string fallback = "127.0.0.1";
    if (echoUrl.empty())
        return fallback;
    CURL* curl = curl_easy_init();
    if (!curl)
        return fallback;
    std::string page;
    curl_easy_setopt(curl, CURLOPT_URL, echoUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 3000L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 3000L);
    // Keeps curl's timeouts from relying on signals.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // HTTP error statuses count as failures, so error pages are never parsed for an address.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &page);
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    std::string address = rc == CURLE_OK ? ParseEchoedAddress(page) : std::string();
    return address.empty() ? fallback : address;
}

std::string AutoStart::MarkerBase(const std::string& startDir) const {
    // A start directory equal to the desktop folder moves the marker into the cache folder.
    return startDir == desktop ? cacheFolder : startDir;
}

bool AutoStart::Read(const std::string& startDir) const {
    CSimpleIniA ini;
    if (ini.LoadFile((MarkerBase(startDir) + "/config.ini").c_str()) < 0)
        return false;
    // A missing or unreadable marker, or a missing key, reads as off.
    return ini.GetLongValue("Setup", "AutoBoot", 0) >= 1;
}

std::string AutoStart::EntryPath() const {
    return platform::GetUserConfigFolder() + "/autostart/" + name + ".desktop";
}

bool AutoStart::Write(bool on) const {
    bool ok = true;
    std::string entry = EntryPath();
    if (on) {
        zolib::CreateDirectoryChain(std::wstring(entry.begin(), entry.begin() + entry.rfind('/')));
        std::string text = "[Desktop Entry]\nType=Application\nName=" + name +
                           "\nExec=" + app::QuoteExec(executable) + " /autorun\n";
        ok = zolib::WriteFileAtomically(entry, text.data(), text.size());
    } else {
        // A failed removal is ignored, so a missing entry does not count as an error.
        std::remove(entry.c_str());
    }
    // The marker lives beside the executable (or in the cache folder when
    // that is the desktop); the rest of config.ini is kept.
    std::string dir = executable.substr(0, executable.rfind('/'));
    std::string marker = MarkerBase(dir) + "/config.ini";
    CSimpleIniA ini;
    // A failed load leaves the ini empty; an existing file keeps its other keys.
    ini.LoadFile(marker.c_str());
    ini.SetValue("Setup", "AutoBoot", on ? "1" : "0");
    std::string text;
    ini.Save(text);
    // The marker is written even when the entry failed; the result is false if either write
    // failed.
    return zolib::WriteFileAtomically(marker, text.data(), text.size()) && ok;
}

// Every entry the enumeration returns goes, whatever it belongs to.
int ClearBrowserCache() {
    platform::WebCache& cache = platform::WebCache::Get();
    platform::WebCache::Enumeration e;
    std::string url;
    int deleted = 0;
    for (bool more = cache.FindFirst(&e, &url); more; more = cache.FindNext(&e, &url))
        deleted += cache.Delete(url) ? 1 : 0;
    return deleted;
}

bool RelaunchLauncher(const std::string& executable) {
    return platform::StartProcess({executable});
}

} // namespace game
