// The loopback WebSocket server's transport (Boost.Beast).
#include "testing/ws_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "testing/loopback_acceptor.h"
#include "testing/test_ca.h"

namespace tavrin_testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
// Makes co_await return the error code in a tuple instead of throwing, so each caller below checks
// it or drops it on purpose.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// Hides the stream type, so plain and TLS connections fit in one list.
struct ConnectionBase {
  virtual ~ConnectionBase() = default;
  virtual void enqueue(std::vector<WsAction> actions) = 0;
};
}  // namespace

struct WsServer::Impl : std::enable_shared_from_this<WsServer::Impl> {
  Options options;
  std::shared_ptr<asio::ssl::context> ssl;

  // Set before clients connect; read on the server's thread.
  OpenScript open_script;
  FrameScript frame_script;

  // Guards decline_status, upgrades and frames, which test threads and the server thread share.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  uint16_t decline_status = 0;
  std::vector<RecordedRequest> upgrades;
  // One list per upgraded connection, at the same index as in `connections`. Entries stay after a
  // connection ends, so indexes remain valid.
  std::vector<std::vector<WsFrame>> frames;
  std::vector<std::shared_ptr<ConnectionBase>> connections;  // server thread only

  std::unique_ptr<LoopbackAcceptor> listener;  // started last, stopped first

  // The lock is released before the notification, so a woken waiter does not block on it straight
  // away.
  void log_frame(std::size_t index, WsFrame frame) {
    {
      std::lock_guard lock(mutex);
      frames[index].push_back(std::move(frame));
    }
    changed.notify_all();
  }

  // Kept alive by the list above and by its own coroutines, which hold a shared pointer. The queue
  // and flags have no lock, since they are used on the server thread.
  template <class Stream>
  struct Connection final : ConnectionBase, std::enable_shared_from_this<Connection<Stream>> {
    Connection(Impl& server, websocket::stream<Stream> ws) : server(server), ws(std::move(ws)) {}
    Impl& server;
    websocket::stream<Stream> ws;
    std::size_t index = 0;
    std::deque<WsAction> pending;
    bool acting = false;
    bool deaf = false;

    // Queues actions in order, except StopReading, which takes effect at once. Given SendText,
    // StopReading and Close, `deaf` is set now while the text and the close wait their turn.
    void enqueue(std::vector<WsAction> actions) override {
      for (auto& action : actions) {
        if (action.kind == WsAction::Kind::StopReading) {
          deaf = true;
        } else {
          pending.push_back(std::move(action));
        }
      }
      // A runner already at work picks up the new actions itself. A second one could start a write
      // while another is pending, which Beast forbids.
      if (acting || pending.empty()) return;
      acting = true;
      asio::co_spawn(server.listener->io(), run_actions(this->shared_from_this()), asio::detached);
    }

    // Runs the queue one action at a time. Errors are dropped, so a failed send does not keep
    // later actions from being tried.
    static asio::awaitable<void> run_actions(std::shared_ptr<Connection> self) {
      while (!self->pending.empty()) {
        auto action = std::move(self->pending.front());
        self->pending.pop_front();
        switch (action.kind) {
          case WsAction::Kind::SendText:
          case WsAction::Kind::SendBinary: {
            self->ws.text(action.kind == WsAction::Kind::SendText);
            co_await self->ws.async_write(asio::buffer(action.data), nothrow);
            break;
          }
          case WsAction::Kind::Delay: {
            asio::steady_timer timer(co_await asio::this_coro::executor, action.delay);
            co_await timer.async_wait(nothrow);
            break;
          }
          case WsAction::Kind::Until: {
            asio::steady_timer timer(co_await asio::this_coro::executor);
            // Polled every 5 ms on the server thread, so the condition must return quickly. No
            // lock is held here, so it may call frames() or upgrades(). Later actions wait until
            // it is true.
            while (!action.ready()) {
              timer.expires_after(std::chrono::milliseconds(5));
              co_await timer.async_wait(nothrow);
            }
            break;
          }
          case WsAction::Kind::Close: {
            // For a close, `data` holds the reason text.
            websocket::close_reason reason(static_cast<websocket::close_code>(action.close_code),
                                           action.data);
            co_await self->ws.async_close(reason, nothrow);
            break;
          }
          // Closes the TCP connection without a WebSocket close frame.
          case WsAction::Kind::Drop: beast::get_lowest_layer(self->ws).close(); break;
          case WsAction::Kind::Abort: {
            // Lingering with a zero timeout makes the close send a reset instead of an orderly
            // end.
            auto& socket = beast::get_lowest_layer(self->ws).socket();
            boost::system::error_code ignored;
            socket.set_option(asio::socket_base::linger(true, 0), ignored);
            socket.close(ignored);
            break;
          }
          // enqueue() takes these out before they reach the queue.
          case WsAction::Kind::StopReading: break;
        }
      }
      // Nothing suspends between finding the queue empty and this line, so no action queued on
      // this thread can be left without a runner.
      self->acting = false;
    }

    // Logs each message until the connection ends, then adds one last entry: Close after a closing
    // handshake, End with the error text for any other failure. A deaf connection stops without
    // such an entry.
    static asio::awaitable<void> read_loop(std::shared_ptr<Connection> self) {
      for (;;) {
        beast::flat_buffer buffer;
        auto [ec, read] = co_await self->ws.async_read(buffer, nothrow);
        (void)read;
        if (ec == websocket::error::closed) {
          auto reason = self->ws.reason();
          self->server.log_frame(self->index,
                                 WsFrame{WsFrame::Kind::Close, std::string(reason.reason.c_str()),
                                         static_cast<uint16_t>(reason.code)});
          co_return;
        }
        if (ec) {
          self->server.log_frame(self->index, WsFrame{WsFrame::Kind::End, ec.message(), 0});
          co_return;
        }
        WsFrame frame{self->ws.got_text() ? WsFrame::Kind::Text : WsFrame::Kind::Binary,
                      beast::buffers_to_string(buffer.data()), 0};
        // Logged before the script runs, so a script that looks at frames() already finds this
        // message.
        self->server.log_frame(self->index, frame);
        if (self->server.frame_script) self->enqueue(self->server.frame_script(self->index, frame));
        // Deaf: the connection stays open, unread, until the server stops.
        if (self->deaf) co_return;
      }
    }
  };

  // Reads the HTTP request itself rather than leaving that to the WebSocket stream, so it can be
  // recorded and declined before any upgrade.
  template <class Stream>
  asio::awaitable<void> upgrade(websocket::stream<Stream> ws) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    auto [read_error, read] = co_await http::async_read(ws.next_layer(), buffer, request, nothrow);
    (void)read;
    if (read_error) co_return;
    RecordedRequest recorded{std::string(request.method_string()), std::string(request.target()), {}, {}};
    for (const auto& field : request) {
      recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    uint16_t decline = 0;
    {
      // Recording the request and reading the status under one lock settles its fate: a status set
      // after the request shows up in upgrades() affects later ones only.
      std::lock_guard lock(mutex);
      upgrades.push_back(recorded);
      decline = decline_status;
    }
    changed.notify_all();
    // Zero means accept. Any other value is sent as the HTTP status, and the socket closes when
    // the coroutine ends.
    if (decline) {
      http::response<http::string_body> response{static_cast<http::status>(decline), request.version()};
      response.body() = R"({"error":"declined"})";
      response.prepare_payload();
      co_await http::async_write(ws.next_layer(), response, nothrow);
      co_return;
    }
    // The request has already been taken off the stream, so it is passed in here.
    auto [accept_error] = co_await ws.async_accept(request, nothrow);
    if (accept_error) co_return;
    auto connection = std::make_shared<Connection<Stream>>(*this, std::move(ws));
    {
      std::lock_guard lock(mutex);
      // Numbered by finished upgrade, not by socket: if the second client to connect completes its
      // upgrade first, it gets index 0. Nothing suspends before the push below, so both lists stay
      // in step.
      connection->index = frames.size();
      frames.emplace_back();
    }
    connections.push_back(connection);
    changed.notify_all();
    // Runs before the first read, so its actions are queued ahead of those a frame script returns.
    if (open_script) connection->enqueue(open_script(connection->index, recorded));
    co_await Connection<Stream>::read_loop(connection);
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    if (!options.tls) {
      co_await upgrade(websocket::stream<beast::tcp_stream>(std::move(socket)));
      co_return;
    }
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(std::move(socket), *ssl);
    auto [handshake_error] =
        co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, nothrow);
    // A failed TLS handshake leaves nothing in upgrades() or frames().
    if (handshake_error) co_return;
    co_await upgrade(std::move(ws));
  }
};

WsServer::WsServer() : WsServer(Options{}, TestCa::shared()) {}

WsServer::WsServer(Options options, const TestCa& ca) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  impl_->ssl = ca.server_context();
  // Made last, because the handler uses the options and the TLS context as soon as a client
  // arrives. It holds a plain pointer to the Impl, so the destructor must stop the listener before
  // the Impl goes.
  impl_->listener = std::make_unique<LoopbackAcceptor>(
      impl_->options.bind_address,
      [impl = impl_.get()](tcp::socket socket) { return impl->serve(std::move(socket)); },
      impl_->options.port);
}

// The order matters: the listener stops first, then the connections go while the io context their
// sockets use still exists, and the listener goes last.
WsServer::~WsServer() {
  impl_->listener->stop();
  impl_->connections.clear();
  impl_->listener.reset();
}

uint16_t WsServer::port() const { return impl_->listener->port(); }

// The path is appended as given, so it must bring its own leading slash.
std::string WsServer::url(const std::string& path) const {
  return std::string(impl_->options.tls ? "wss://" : "ws://") + impl_->options.bind_address + ":" +
         std::to_string(port()) + path;
}

void WsServer::on_open(OpenScript script) { impl_->open_script = std::move(script); }

void WsServer::on_frame(FrameScript script) { impl_->frame_script = std::move(script); }

// Applies to requests read from now on; 0 accepts again.
void WsServer::decline_upgrades(uint16_t status) {
  std::lock_guard lock(impl_->mutex);
  impl_->decline_status = status;
}

void WsServer::stall_handshakes(bool stall) { impl_->listener->stall(stall); }

// Returns before the actions run. The index is checked on the server thread, where the list is
// used, and an unknown one is ignored.
void WsServer::act(std::size_t connection, std::vector<WsAction> actions) {
  asio::post(impl_->listener->io(), [impl = impl_.get(), connection, actions = std::move(actions)]() mutable {
    if (connection < impl->connections.size()) impl->connections[connection]->enqueue(std::move(actions));
  });
}

std::size_t WsServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  // Counts the frame lists because the mutex guards them, unlike `connections`. A new index may be
  // seen here just before its connection is listed, but work posted by act() runs only after that.
  return impl_->frames.size();
}

std::vector<RecordedRequest> WsServer::upgrades() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->upgrades;
}

std::vector<WsFrame> WsServer::frames(std::size_t connection) const {
  std::lock_guard lock(impl_->mutex);
  // An unknown index gives an empty list; otherwise the caller gets a copy that later frames do
  // not change.
  if (connection >= impl_->frames.size()) return {};
  return impl_->frames[connection];
}

std::size_t WsServer::accepted_sockets() const { return impl_->listener->accepted(); }

// Calls done() without the lock, because conditions built on frames() or upgrades() take it
// themselves. It is checked before the deadline, so a condition that already holds succeeds even
// with a limit of 0.
bool WsServer::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::unique_lock lock(impl_->mutex);
    // A change between the check and this wait would go unnoticed, so one wait lasts at most 20
    // ms. With 50 ms left and no changes, the waits are about 20, 20 and 10.
    impl_->changed.wait_for(
        lock, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(20)));
  }
  return true;
}

}  // namespace tavrin_testing
