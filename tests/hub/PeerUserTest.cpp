/*
 * Tests FindPeerUser, which takes a connection's client and server address and port and reports
 * the uid that owns the client's socket. The first test writes kernel-style TCP tables into a test
 * folder and passes their paths. The second test opens a real loopback connection, gives no table
 * list, and expects this process's own uid.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio.hpp>

#include "hub/PeerUser.h"
#include "support/TestFolder.h"

namespace {

// The kernel's tables as they read: a heading, then one socket a line, addresses as native
// 32-bit words in hexadecimal.
TEST(PeerUserTest, TheClientSocketOfTheConnectionNamesItsOwner) {
  // The ports are hexadecimal: 9C40 is 40000 and 1E14 is 7700. Only a row whose local side is the
  // client and whose remote side is the server counts, so row 0, the reverse direction, never
  // matches. The malformed row 2 is skipped without stopping the read.
  TestFolder folder;
  folder.Write("tcp",
               "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
               "timeout inode\n"
               // The server's side of the same connection: not the client's socket.
               "   0: 0100007F:1E14 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0 "
               "       0 11 1\n"
               "   1: 0100007F:9C40 0100007F:1E14 01 00000000:00000000 00:00000000 00000000  1000 "
               "       0 12 1\n"
               "   2: garbage\n"
               "   3: 0100007F:9C41 0100007F:1E14 01 00000000:00000000 00:00000000 00000000 65534 "
               "       0 13 1\n");
  // This heading is shorter than the tcp one, yet its row is still read.
  folder.Write("tcp6",
               "  sl  local_address rem_address st tx_queue rx_queue tr tm->when retrnsmt uid\n"
               "   0: 00000000000000000000000001000000:9C42 00000000000000000000000001000000:1E14 "
               "01 00000000:00000000 00:00000000 00000000  4242        0 14 1\n");
  // The paths are joined with a comma so that one call searches both the IPv4 and the IPv6 table.
  const std::string tables = (folder.File("tcp") + "," + folder.File("tcp6")).ToStdString();
  const struct {
    const char* client;
    unsigned port;
    const char* server;
    bool found;
    uid_t uid;
  } cases[] = {
      {"127.0.0.1", 40000, "127.0.0.1", true, 1000},
      {"127.0.0.1", 40001, "127.0.0.1", true, 65534},
      {"::1", 40002, "::1", true, 4242},
      {"127.0.0.1", 40003, "127.0.0.1", false, 0},  // closed meanwhile
      {"127.0.0.1", 40000, "127.0.0.2", false, 0},  // another server
      {"not an address", 40000, "127.0.0.1", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client + std::string(":") + std::to_string(c.port));
    uid_t uid = 0;
    // Every case uses server port 7700, the remote port of the rows.
    EXPECT_EQ(c.found, FindPeerUser(c.client, c.port, c.server, 7700, &uid, tables));
    if (c.found) {
      EXPECT_EQ(c.uid, uid);
    }
  }
  // A table file that does not exist gives false.
  uid_t uid = 0;
  EXPECT_FALSE(
      FindPeerUser("127.0.0.1", 40000, "127.0.0.1", 7700, &uid, folder.File("none").ToStdString()));
}

TEST(PeerUserTest, ARealLoopbackConnectionIsThisProcesssUsers) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket server = acceptor.accept();
  // The uid starts at a value other than the expected one, so a match must overwrite it.
  uid_t uid = 12345;
  ASSERT_TRUE(FindPeerUser(
      server.remote_endpoint().address().to_string(), server.remote_endpoint().port(),
      server.local_endpoint().address().to_string(), server.local_endpoint().port(), &uid));
  EXPECT_EQ(geteuid(), uid);
}

}  // namespace
