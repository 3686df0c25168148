/*
 * Tests how network interfaces are listed, checked and chosen, and how NetInfo is filled from the
 * result. A NetFixture points the host-information layer at a directory of canned files, while
 * interface addresses still come from the live machine. The configured interface name travels
 * through the global Config::properties, which configure() replaces and Config::cleanup() clears
 * at the end of a test. System::net_info() keeps its first result for the life of the process, so
 * fixture tests fill a NetInfo of their own or call it only in a child process.
 */
#include "Common/ProgramOptions.h"

#include "Common/NetInfo.h"

#include "Common/Config.h"
#include "Common/Logger.h"
#include "Common/SysInfoNet.h"
#include "Common/SysInfoSource.h"
#include "Common/System.h"
#include "Common/tests/TempDir.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <arpa/inet.h>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>
#include <unistd.h>

using namespace Cindral;
namespace fs = boost::filesystem;

namespace {

using Interface = SysInfoNet::Interface;

/// A directory of canned /sys/class/net and /proc/net/route files that the
/// host-information layer reads instead of the machine's for the test's life.
class NetFixture {
public:
  NetFixture() {
    fs::create_directories(m_root / "sys/class/net");
    fs::create_directories(m_root / "proc/net");
    // Switches the readers over once the directories exist, and keeps the former root for the
    // destructor.
    m_saved_root = SysInfoSource::set_root(m_root.path());
  }
  // The body runs before the members are destroyed, so the readers are back on the former root
  // before m_root goes.
  ~NetFixture() { SysInfoSource::set_root(m_saved_root); }

  // Writes the three files that describe one interface. Each stream is a temporary that closes at
  // the end of its statement, so the files are complete on return. The flags are hexadecimal text,
  // such as 0x9 for IFF_UP | IFF_LOOPBACK.
  void add(const String& name, int index, const String& flags, const String& hwaddr) {
    String dir = m_root / "sys/class/net/" + name;
    fs::create_directories(dir);
    std::ofstream(dir + "/ifindex") << index << "\n";
    std::ofstream(dir + "/flags") << flags << "\n";
    std::ofstream(dir + "/address") << hwaddr << "\n";
  }

  void routes(const String& rows) {
    std::ofstream(m_root / "proc/net/route")
        << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        << rows;
  }

  const String& root() const { return m_root.path(); }

private:
  TempDir m_root{"netinfo-test"};
  String m_saved_root;
};

/// Gives the process configuration, optionally naming the interface to use.
void configure(const char* interface) {
  // A fresh set each time, so no name is left from an earlier call. nullptr leaves the key absent,
  // whereas "" sets it to an empty text.
  Config::properties = new Properties();
  if (interface)
    Config::properties->set("Cindral.Network.Interface", String(interface));
}

} // namespace

TEST(SysInfoNetTest, PrimaryInterfaceChoice) {
  const unsigned up = IFF_UP, loopback = IFF_UP | IFF_LOOPBACK;
  const String mac = "02:fc:00:00:00:01";
  struct Case {
    std::vector<Interface> list;
    const char* primary; // nullptr when none qualifies
  };
  const Case cases[] = {
      {{{"lo", 1, loopback, "", "127.0.0.1"}, {"eth0", 2, up, mac, "10.0.0.5"}}, "eth0"},
      {{{"eth0:1", 2, up, mac, "10.0.0.6"}, {"eth1", 3, up, mac, "10.0.1.5"}}, "eth1"},
      {{{"eth0", 2, up, mac, ""}, {"eth1", 3, up, mac, "10.0.1.5"}}, "eth1"},
      {{{"eth0", 2, up, mac, ""}, {"eth1", 3, up, mac, ""}}, "eth0"},
      {{{"eth0:1", 2, up, mac, "10.0.0.6"}}, "eth0:1"},
      {{{"tun0", 2, up, "", "10.8.0.1"}, {"eth0", 3, up, mac, "0.0.0.0"}}, "eth0"},
      {{{"lo", 1, loopback, "", "127.0.0.1"}, {"tun0", 2, up, "", "10.8.0.1"}}, nullptr},
      {{{"lo", 1, loopback, mac, "127.0.0.1"}}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    const Interface* chosen = SysInfoNet::primary(c.list);
    if (!c.primary) {
      // The message is evaluated only when the check fails, so a null `chosen` is not dereferenced
      // here.
      EXPECT_EQ(chosen, nullptr) << chosen->name;
      continue;
    }
    ASSERT_NE(chosen, nullptr) << c.primary;
    EXPECT_EQ(chosen->name, c.primary);
  }
}

TEST(SysInfoNetTest, InterfaceNamesAreCheckedBeforeUse) {
  struct Case {
    String name;
    bool valid;
  };
  // The longest accepted name has 15 characters and the one with 16 is refused. The last name is
  // built with an explicit length, as its zero byte would otherwise end it after "a".
  const Case cases[] = {
      {"eth0", true},
      {"x", true},
      {"abcdefghijklmno", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../../etc", false},
      {"a/b", false},
      {"/", false},
      {"abcdefghijklmnop", false},
      {String("a\0b", 3), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SysInfoNet::valid_interface_name(c.name), c.valid) << c.name;

  // A name that would leave the interface directory is never looked up.
  NetFixture fixture;
  // With this directory present, "../outside" leads to something that exists, so only the check of
  // the name can make the lookup fail.
  fs::create_directories(fixture.root() + "/sys/class/outside");
  Interface ifc;
  EXPECT_FALSE(SysInfoNet::find_interface("../outside", ifc));
  EXPECT_FALSE(SysInfoNet::find_interface("..", ifc));
  EXPECT_FALSE(SysInfoNet::find_interface("nosuch0", ifc));
}

TEST(SysInfoNetTest, FixtureInterfacesAndGateway) {
  NetFixture fixture;
  // Added out of index order, fxb (3) before fxa (2), to show that the list is sorted by index and
  // not by creation.
  fixture.add("fxlo", 1, "0x9", "00:00:00:00:00:00");
  fixture.add("fxb", 3, "0x1003", "52:e6:43:9a:9e:29");
  fixture.add("fxa", 2, "0x1003", "02:fc:00:00:00:01");
  fixture.add("fxtun", 4, "0x1091", "");
  // The first two rows lack the gateway flag, and the first is not a default route either. The
  // third is the first match; the fourth would match too but comes later.
  fixture.routes("fxa\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                 "fxa\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
                 "fxb\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                 "fxa\t00000000\t020200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");

  std::vector<Interface> list = SysInfoNet::interfaces();
  ASSERT_EQ(list.size(), 4u);
  const char* order[] = {"fxlo", "fxa", "fxb", "fxtun"};
  for (size_t i = 0; i < list.size(); ++i)
    EXPECT_EQ(list[i].name, order[i]);
  // An address of all zeros is reported as no hardware address, the same as an empty file.
  EXPECT_EQ(list[0].hwaddr, "");
  EXPECT_TRUE(list[0].flags & IFF_LOOPBACK);
  EXPECT_EQ(list[1].hwaddr, "02:fc:00:00:00:01");
  EXPECT_EQ(list[3].hwaddr, "");

  // The first route that is up, through a gateway, to 0.0.0.0.
  EXPECT_EQ(SysInfoNet::default_gateway(), "192.0.2.1");
  // A table without a default route and a missing table both give an empty text, not an error.
  fixture.routes("fxa\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n");
  EXPECT_EQ(SysInfoNet::default_gateway(), "");
  fs::remove(fixture.root() + "/proc/net/route");
  EXPECT_EQ(SysInfoNet::default_gateway(), "");
}

TEST(NetInfoTest, FromFixtureFiles) {
  NetFixture fixture;
  fixture.add("fxlo", 1, "0x9", "00:00:00:00:00:00");
  fixture.add("fxa", 2, "0x1003", "02:fc:00:00:00:01");
  fixture.add("fxb", 3, "0x1003", "52:e6:43:9a:9e:29");
  fixture.routes("fxa\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");

  struct Case {
    const char* configured; // nullptr: key absent
    const char* primary_if;
  };
  // Interface addresses come from the live machine, which has none of these names.
  const Case cases[] = {{nullptr, "fxa"}, {"", "fxa"}, {"fxb", "fxb"}, {"fxlo", "fxlo"}};
  // An absent key and an empty one both leave the choice to the program, which takes fxa, the
  // first with a hardware address. A configured name is used as it stands, even the loopback fxlo,
  // which would not be chosen otherwise.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured ? c.configured : "(absent)");
    configure(c.configured);
    // A new object for each case, because System::net_info() would give the first case's answer
    // again.
    NetInfo info;
    info.init();
    EXPECT_EQ(info.host_name, SysInfoNet::host_name());
    EXPECT_EQ(info.primary_if, c.primary_if);
    EXPECT_EQ(info.primary_addr, "0.0.0.0");
    EXPECT_EQ(info.default_gw, "192.0.2.1");
  }
  Config::cleanup();
}

TEST(NetInfoTest, NoUsableInterface) {
  NetFixture fixture;
  fixture.add("fxlo", 1, "0x9", "00:00:00:00:00:00");
  fixture.add("fxtun", 2, "0x1091", "");
  configure(nullptr);
  NetInfo info;
  // Neither interface qualifies: fxlo is the loopback and fxtun has no hardware address. The name
  // stays empty and the address falls back to 127.0.0.1. No route table was written, so there is
  // no gateway.
  info.init();
  EXPECT_EQ(info.primary_if, "");
  EXPECT_EQ(info.primary_addr, "127.0.0.1");
  EXPECT_EQ(info.default_gw, "");
  Config::cleanup();
}

TEST(NetInfoTest, ConfiguredInterfaceMustExist) {
  NetFixture fixture;
  fixture.add("fxa", 2, "0x1003", "02:fc:00:00:00:01");
  // One well-formed name that does not exist and two that would leave the interface directory: all
  // must end in the same message.
  for (const char* name : {"nosuch0", "../../etc", ".."}) {
    configure(name);
    // The statement runs in a child process, so neither the redirected log nor a cached result
    // stays in this one. FromTheLiveMachine relies on that, as it needs the first
    // System::net_info() call here to see the real machine.
    EXPECT_DEATH(
        {
          Logger::get()->out = stderr;
          System::net_info();
        },
        String("FATAL .*Unable to find network interface '") + name + "'");
  }
  Config::cleanup();
}

TEST(NetInfoTest, FromTheLiveMachine) {
  configure(nullptr);
  const NetInfo& info = System::net_info();
  EXPECT_EQ(&info, &System::net_info()); // read once, then cached

  char host[256] = {};
  // The buffer starts zeroed and its last byte is withheld, so the name is terminated even if it
  // is cut.
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  EXPECT_EQ(info.host_name, host);
  ASSERT_FALSE(info.primary_addr.empty());
  if (info.primary_if.empty()) {
    EXPECT_EQ(info.primary_addr, "127.0.0.1");
  } else {
    // The chosen interface exists and carries the reported address.
    EXPECT_NE(if_nametoindex(info.primary_if.c_str()), 0u) << info.primary_if;
    bool found = info.primary_addr == "0.0.0.0";
    struct ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    for (struct ifaddrs* ifa = list; ifa && !found; ifa = ifa->ifa_next) {
      // An entry may come without an address, so the pointer is tested before the family is read.
      if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET)
        continue;
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ifa->ifa_addr)->sin_addr, text,
                sizeof(text));
      // An interface can have several entries, one for each address, so name and address must
      // match in the same one.
      found = info.primary_if == ifa->ifa_name && info.primary_addr == text;
    }
    freeifaddrs(list);
    EXPECT_TRUE(found) << info;
  }
  Config::cleanup();
}

TEST(NetInfoTest, TextFormAndEquality) {
  NetInfo a;
  EXPECT_EQ(a, NetInfo());
  a.host_name = "h";
  a.primary_if = "eth0";
  a.primary_addr = "10.0.0.5";
  a.default_gw = "10.0.0.1";
  std::ostringstream out;
  out << a;
  EXPECT_EQ(out.str(),
            "{NetInfo: host_name=h primary_if=eth0\n primary_addr=10.0.0.5 default_gw=10.0.0.1}");
  // The copy then differs in the gateway alone, which must be enough to make the two unequal.
  NetInfo b = a;
  EXPECT_EQ(a, b);
  b.default_gw = "10.0.0.2";
  EXPECT_FALSE(a == b);
}
