/*
 * A Wayland proxy that adds a global shortcuts protocol to a compositor without it. Each accepted
 * client gets its own upstream connection, and one thread cuts the byte streams into whole
 * messages and passes them on in both directions. Requests for the added objects are served here,
 * while the compositor gets a harmless request using the same object id, so that both ends agree
 * on which ids are taken. Calls that list or fire shortcuts come from other threads and share the
 * connections with the serving thread under one mutex.
 */
#include "testing/shortcuts_over_sway.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "testing/wayland_display.h"

namespace tavrin_testing {

namespace {

// Object 1 is wl_display on every Wayland connection. Its requests used here are sync (0) and
// get_registry (1); its event is delete_id (1).
constexpr std::uint32_t kDisplay = 1;
// Must differ from the name of each global the compositor announces, or a bind meant for the
// compositor would be taken here.
constexpr std::uint32_t kGlobalName = 0x7fff0001;
constexpr const char* kManager = "hyprland_global_shortcuts_manager_v1";

// Words are in the machine's byte order. Copying avoids an unaligned read; the caller must make
// sure that four bytes exist at `at`.
std::uint32_t word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t w;
  std::memcpy(&w, bytes.data() + at, 4);
  return w;
}

// A message: object, opcode and the argument words.
std::vector<std::uint8_t> message(std::uint32_t object, std::uint32_t opcode,
                                  const std::vector<std::uint32_t>& args) {
  // The second word has the size in bytes, header included, in its upper half and the opcode in
  // its lower half. One argument with opcode 1 gives size 12 and the word 0x000c0001.
  std::vector<std::uint32_t> words{object, static_cast<std::uint32_t>((8 + 4 * args.size()) << 16) | opcode};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::uint8_t> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// The words of a string argument (length with its NUL, padded text).
std::vector<std::uint32_t> string_words(const std::string& text) {
  std::vector<std::uint32_t> words{static_cast<std::uint32_t>(text.size() + 1)};
  // Dividing and adding one leaves room for the NUL: 3 characters take one word, 4 take two. The
  // 36 characters of kManager give a length word of 37 and ten words of text.
  std::vector<std::uint32_t> padded(text.size() / 4 + 1, 0);
  std::memcpy(padded.data(), text.data(), std::min(text.size(), padded.size() * 4));
  words.insert(words.end(), padded.begin(), padded.end());
  return words;
}

// Reads what is there, with any file descriptors; false at the end.
bool receive(int fd, std::vector<std::uint8_t>& bytes, std::vector<int>& fds) {
  // One call may bring several messages or part of one, so the bytes are appended and the callers
  // cut out whole messages.
  std::uint8_t buffer[16384];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 28)];
  iovec io{buffer, sizeof buffer};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  const ssize_t got = ::recvmsg(fd, &header, MSG_CMSG_CLOEXEC);
  if (got <= 0) return false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len includes the control header, so that is taken off first: 8 bytes of data are two
    // descriptors.
    const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < n; ++i) {
      // Copied out because the control data need not be aligned for int. From here on the
      // descriptor is ours, until transmit() or ~Connection() closes it.
      int passed;
      std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      fds.push_back(passed);
    }
  }
  bytes.insert(bytes.end(), buffer, buffer + got);
  return true;
}

// Writes the bytes whole, the descriptors with their first part.
bool transmit(int fd, const std::uint8_t* data, std::size_t size, std::vector<int>& fds) {
  // A stream socket may accept just part of the data, so this goes on until all is sent. The
  // sockets are blocking, so a slow reader holds up the caller.
  while (size > 0) {
    iovec io{const_cast<std::uint8_t*>(data), size};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 28)];
    // Queued descriptors go out with the next bytes, whichever message they belong to: Wayland
    // peers queue them apart from the messages and take them in order. Those beyond 28 stay queued
    // for a later send.
    if (!fds.empty()) {
      const std::size_t n = std::min<std::size_t>(fds.size(), 28);
      header.msg_control = control;
      header.msg_controllen = CMSG_SPACE(sizeof(int) * n);
      cmsghdr* c = CMSG_FIRSTHDR(&header);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * n);
      std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * n);
    }
    // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could end the
    // whole test process.
    const ssize_t sent = ::sendmsg(fd, &header, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // The kernel now holds its own references, so our copies are closed. Removing them from the
    // list keeps a second pass from sending them again.
    if (header.msg_control != nullptr) {
      const std::size_t n = std::min<std::size_t>(fds.size(), 28);
      for (std::size_t i = 0; i < n; ++i) ::close(fds[i]);
      fds.erase(fds.begin(), fds.begin() + static_cast<std::ptrdiff_t>(n));
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

// One client and its own connection to the compositor. Object ids have meaning only within a
// connection, so the id sets are kept here and not in the proxy. The destructor also closes
// descriptors that were received but not passed on.
struct ShortcutsOverSway::Connection {
  int client = -1, server = -1;
  // Bytes received but not yet handled; between reads they may end in an incomplete message.
  std::vector<std::uint8_t> from_client, from_server;
  std::vector<int> client_fds, server_fds;
  std::set<std::uint32_t> registries, managers;
  // Maps the object id the client chose to the shortcut name it registered.
  std::map<std::uint32_t, std::string> shortcuts;
  // Syncs standing in for objects of the added protocol: their answers.
  std::set<std::uint32_t> stand_ins, stand_in_deletions;

  ~Connection() {
    for (int fd : client_fds) ::close(fd);
    for (int fd : server_fds) ::close(fd);
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }

  // Leaves server_fds untouched, since events made here carry no descriptors. Whole messages are
  // written one at a time under the proxy's mutex, so an event cannot land inside one from the
  // compositor.
  bool to_client(const std::vector<std::uint8_t>& bytes) {
    std::vector<int> none;
    return transmit(client, bytes.data(), bytes.size(), none);
  }
  // Uses up the client's new id upstream. A Wayland server expects client ids without gaps, so
  // leaving this one out would make a later object fail there.
  bool stand_in(std::uint32_t id) {
    stand_ins.insert(id);
    auto sync = message(kDisplay, 0, {id});
    std::vector<int> none;
    return transmit(server, sync.data(), sync.size(), none);
  }

  // Every whole message the client sent: served here or passed on.
  bool client_messages() {
    while (from_client.size() >= 8) {
      const std::uint32_t object = word(from_client, 0);
      const std::uint32_t size = word(from_client, 4) >> 16, opcode = word(from_client, 4) & 0xffff;
      // An incomplete message stays in the buffer until more bytes arrive.
      if (size < 8 || from_client.size() < size) break;
      bool ok = true;
      // Opcode 0 on a registry is bind, whose first argument is the global's name.
      if (registries.contains(object) && opcode == 0 && word(from_client, 8) == kGlobalName) {
        // The new id is the last argument of bind; the interface string before it varies in
        // length, so the id is found from the end.
        const std::uint32_t id = word(from_client, size - 4);
        managers.insert(id);
        ok = stand_in(id);
      } else if (managers.contains(object)) {
        if (opcode == 0) {
          // The arguments begin with the new object's id, then the length and text of the shortcut
          // name. The length counts the NUL: "talk" arrives as 5 and is stored as 4 characters.
          const std::uint32_t id = word(from_client, 8);
          const std::uint32_t length = word(from_client, 12);
          shortcuts[id] =
              std::string(reinterpret_cast<const char*>(from_client.data() + 16), length ? length - 1 : 0);
          ok = stand_in(id);
        } else {
          // Any other request on the manager is taken as its destruction. The compositor does not
          // know this object, so delete_id, which lets the client reuse the id, has to come from
          // here.
          managers.erase(object);
          ok = to_client(message(kDisplay, 1, {object}));
        }
      } else if (shortcuts.contains(object)) {
        shortcuts.erase(object);
        ok = to_client(message(kDisplay, 1, {object}));
      } else {
        ok = transmit(server, from_client.data(), size, client_fds);
        // A new registry was requested. The request has already gone upstream, so the compositor
        // knows the registry too; the client is now told of one more global, version 1, in
        // addition to the compositor's own.
        if (ok && object == kDisplay && opcode == 1) {
          const std::uint32_t registry = word(from_client, 8);
          registries.insert(registry);
          std::vector<std::uint32_t> args{kGlobalName};
          auto name = string_words(kManager);
          args.insert(args.end(), name.begin(), name.end());
          args.push_back(1);
          ok = to_client(message(registry, 0, args));
        }
      }
      from_client.erase(from_client.begin(), from_client.begin() + size);
      if (!ok) return false;
    }
    return true;
  }

  // Every whole message sway sent: passed on, except the stand-ins' answers.
  bool server_messages() {
    while (from_server.size() >= 8) {
      const std::uint32_t object = word(from_server, 0);
      const std::uint32_t size = word(from_server, 4) >> 16, opcode = word(from_server, 4) & 0xffff;
      if (size < 8 || from_server.size() < size) break;
      bool ok = true;
      if (stand_ins.contains(object) && opcode == 0) {
        stand_ins.erase(object);
        stand_in_deletions.insert(object);
      } else if (object == kDisplay && opcode == 1 && size >= 12 &&
                 stand_in_deletions.contains(word(from_server, 8))) {
        // The compositor has finished with the sync, but the client's object lives on. With id 20,
        // passing delete_id(20) along would free an id still in use; the client gets its own
        // delete_id(20) when it destroys the object.
        stand_in_deletions.erase(word(from_server, 8));
      } else {
        ok = transmit(client, from_server.data(), size, server_fds);
      }
      from_server.erase(from_server.begin(), from_server.begin() + size);
      if (!ok) return false;
    }
    return true;
  }
};

std::expected<std::unique_ptr<ShortcutsOverSway>, std::string> ShortcutsOverSway::start(
    const std::string& upstream) {
  // Created first, so that on an early return the destructor closes what was opened. The upstream
  // path is not tried here: if it is wrong, clients are disconnected when they connect.
  std::unique_ptr<ShortcutsOverSway> proxy(new ShortcutsOverSway());
  ::chmod(proxy->dir_.path().c_str(), 0700);
  proxy->upstream_ = upstream;
  const auto address = unix_address(proxy->socket());
  if (!address) return std::unexpected("socket path too long: " + proxy->socket());
  proxy->listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (proxy->listener_ < 0 ||
      ::bind(proxy->listener_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(proxy->listener_, 16) != 0 || ::pipe2(proxy->wake_, O_CLOEXEC) != 0)
    return std::unexpected(std::string("could not listen: ") + std::strerror(errno));
  // Started once the socket is listening, so a client may connect as soon as start() returns. The
  // plain pointer stays valid because the destructor joins the thread.
  proxy->thread_ = std::thread([p = proxy.get()] { p->serve(); });
  return proxy;
}

ShortcutsOverSway::~ShortcutsOverSway() {
  // Set before the wake-up byte is written, so the thread sees it when poll returns. Connections
  // and descriptors are released after the join, as the thread uses them until then.
  stop_ = true;
  if (wake_[1] >= 0) (void)::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  connections_.clear();
  for (int fd : {listener_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

void ShortcutsOverSway::serve() {
  while (!stop_) {
    // Slots 0 and 1 are the listener and the wake pipe. After them each connection takes two,
    // client then server.
    std::vector<pollfd> polled{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    {
      // Held while the list is built, but not during poll, so that send() and registered() need
      // not wait for traffic.
      std::lock_guard lock(mutex_);
      for (const auto& c : connections_) {
        polled.push_back({c->client, POLLIN, 0});
        polled.push_back({c->server, POLLIN, 0});
      }
    }
    if (::poll(polled.data(), polled.size(), 1000) < 0 && errno != EINTR) return;
    std::lock_guard lock(mutex_);
    for (std::size_t i = 2; i < polled.size(); ++i) {
      if (polled[i].revents == 0) continue;
      // Slot 5 gives (5 - 2) / 2 = 1, the second connection, and an odd remainder, its server
      // side. The positions still match because no other thread adds or removes connections while
      // this one runs.
      auto& c = connections_[(i - 2) / 2];
      // The client slot may have closed this pair earlier in the same pass.
      if (c->client < 0) continue;
      const bool from_client = (i - 2) % 2 == 0;
      const bool ok = from_client ? receive(c->client, c->from_client, c->client_fds) && c->client_messages()
                                  : receive(c->server, c->from_server, c->server_fds) && c->server_messages();
      // Losing either side ends both, since neither is of use alone. The entry itself stays until
      // the loop is over, to keep the positions matching.
      if (!ok) {
        ::close(std::exchange(c->client, -1));
        ::close(std::exchange(c->server, -1));
      }
    }
    std::erase_if(connections_, [](const auto& c) { return c->client < 0; });
    // Accepting comes last, so a new connection cannot shift the slots just handled. If the
    // compositor cannot be reached, `c` goes out of scope and closes the client's socket.
    if (polled[0].revents != 0) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      auto c = std::make_unique<Connection>();
      c->client = client;
      c->server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const auto address = unix_address(upstream_);
      if (!address ||
          ::connect(c->server, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        continue;
      connections_.push_back(std::move(c));
    }
  }
}

// A name appears once for each live registration, so it repeats when several clients or objects
// use it.
std::vector<std::string> ShortcutsOverSway::registered() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& c : connections_)
    for (const auto& [object, id] : c->shortcuts) ids.push_back(id);
  return ids;
}

// Reaches every registration of `id` on all connections. The result tells whether one was found,
// not whether the event was delivered; a broken connection is left to the serving thread.
bool ShortcutsOverSway::send(const std::string& id, bool pressed) {
  std::lock_guard lock(mutex_);
  bool found = false;
  for (const auto& c : connections_)
    for (const auto& [object, shortcut] : c->shortcuts) {
      if (shortcut != id) continue;
      found = true;
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
      const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds);
      // The event carries its time as the high and low halves of the seconds, then the
      // nanoseconds. For 1700000000 seconds the high half is 0 and the low half the number itself;
      // the nanoseconds stay below one billion and fit in a word.
      const auto s = static_cast<std::uint64_t>(seconds.count());
      c->to_client(message(object, pressed ? 0 : 1,
                           {static_cast<std::uint32_t>(s >> 32), static_cast<std::uint32_t>(s),
                            static_cast<std::uint32_t>(nanos.count())}));
    }
  return found;
}

bool ShortcutsOverSway::press(const std::string& id) { return send(id, true); }
bool ShortcutsOverSway::release(const std::string& id) { return send(id, false); }

}  // namespace tavrin_testing
