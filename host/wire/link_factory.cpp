/*
 * Picks the link by tcpHost alone, so settings for Modbus TCP get a TcpLink too.
 */
#include "link_factory.h"

#include "serial_link.h"
#include "tcp_link.h"

std::unique_ptr<Link> CreateLink(const LinkSettings &s)
{
    if (!s.tcpHost.isEmpty())
        return std::unique_ptr<Link>(new TcpLink(s));
    return std::unique_ptr<Link>(new SerialLink(s));
}
