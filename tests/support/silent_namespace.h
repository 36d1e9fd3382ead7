// Running one test inside a network namespace of its own in which no ICMP echo
// request is answered (net.ipv4.icmp_echo_ignore_all=1 holds per namespace),
// so that devices on loopback addresses stay silent to echo requests. The test
// program runs the current test again under `unshare -n`, with the loopback
// up and the setting made, and waits for it. There the ICMP datagram socket
// is open to every group (net.ipv4.ping_group_range), and the test, root in
// its namespace, may change both settings.
#pragma once

namespace velmora::test {

// True inside the namespace the rerun made (and the setting holds there).
bool InSilentNamespace();
// Runs the current test again in a silent namespace; its exit status (0 when
// the test passed there). Its output goes to this program's.
int RerunInSilentNamespace();

}  // namespace velmora::test
