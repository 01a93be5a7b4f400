// The loopback page host: the embedded page, the command channel and the events over HTTP on
// 127.0.0.1, behind a random secret path checked on every request. There is no real window, so
// the windows here only keep the state the core sets and reads.

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>

#include "base/port.hpp"
#include "json/writer.hpp"
#include "platform/platform.hpp"
#include "shell/detail/byte_range.hpp"
#include "shell/detail/command_route.hpp"
#include "shell/detail/media_stream.hpp"
#include "shell/detail/page_assets.hpp"
#include "shell/detail/page_request.hpp"
#include "shell/shell.hpp"

namespace montaro::shell {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

using detail::PageRequest;

constexpr auto k_idle_timeout = std::chrono::seconds(120);
// A connection that has not sent a request under the secret by then is dropped: only the page
// knows the secret, and it asks at once.
constexpr auto k_secret_time = std::chrono::seconds(5);
// Connections open at once, and those of them still waiting to show the secret; past either,
// the oldest waiting one makes room. A page opens a handful.
constexpr std::size_t k_max_connections = 256;
constexpr std::size_t k_max_waiting = 64;
// How long accepting rests when the process is out of descriptors or memory.
constexpr auto k_accept_pause = std::chrono::milliseconds(100);
constexpr auto k_keep_alive_interval = std::chrono::seconds(15);
// After a refusal, what the peer still sends is read and dropped for a while, so that closing
// with unread bytes (a reset) does not destroy the answer before the peer reads it.
constexpr auto k_linger_time = std::chrono::seconds(5);
constexpr std::size_t k_linger_bytes = 16 * 1024 * 1024;

class PageHost;

class PageWindow final : public detail::HostWindow {
 public:
  // `keeps_open`: a close only tells the core (the main window); other windows go away.
  PageWindow(PageHost& host, const WindowRecord& record, bool keeps_open,
             core::WindowEventHandler on_event = {})
      : host_(host),
        keeps_open_(keeps_open),
        on_event_(std::move(on_event)),
        label_(record.label),
        title_(record.title),
        size_{record.width, record.height},
        min_size_{record.min_width, record.min_height} {}

  std::string label() const override { return label_; }
  // A browser tab: its own buttons and the browser decide, and there is no tray.
  detail::WindowFrame frame() override { return {false, false}; }
  base::Result<bool> is_minimised() override { return minimised_; }
  base::Result<bool> is_visible() override { return visible_; }
  base::Result<bool> is_maximised() override { return maximised_; }
  base::Result<core::PhysicalPosition> outer_position() override { return position_; }
  base::Result<core::PhysicalSize> inner_size() override { return size_; }
  base::Result<std::vector<core::Monitor>> monitors() override {
    return base::fail("the page host has no monitors");
  }
  base::Status set_inner_size(core::PhysicalSize size) override {
    size_ = {std::max(size.w, min_size_.w), std::max(size.h, min_size_.h)};
    notify_resized();
    return {};
  }
  base::Status set_outer_position(core::PhysicalPosition position) override {
    position_ = position;
    return {};
  }
  base::Status set_title(const std::string& title) override {
    title_ = title;
    return {};
  }
  base::Status maximise() override {
    maximised_ = true;
    notify_resized();
    return {};
  }
  base::Status unminimise() override {
    minimised_ = false;
    return {};
  }
  base::Status show() override {
    visible_ = true;
    return {};
  }
  base::Status hide() override {
    visible_ = false;
    return {};
  }
  base::Status focus() override { return {}; }
  base::Status show_behind_others() override {
    return base::fail("the page host cannot put a window behind others");
  }
  void set_big_icon() override {}

  std::string title() override { return title_; }
  base::Status minimise() override {
    minimised_ = true;
    return {};
  }
  base::Status toggle_maximise() override {
    maximised_ = !maximised_;
    notify_resized();
    return {};
  }
  base::Status start_dragging() override { return {}; }
  base::Status set_always_on_top(bool on_top) override {
    always_on_top_ = on_top;
    return {};
  }
  base::Status request_close() override;

  void tell(core::WindowEvent event);

 private:
  // The page learns of a new size or maximised state as it would from a real window.
  void notify_resized();

  PageHost& host_;
  bool keeps_open_ = false;
  core::WindowEventHandler on_event_;
  std::string label_;
  std::string title_;
  core::PhysicalSize size_;
  core::PhysicalSize min_size_;
  core::PhysicalPosition position_;
  bool visible_ = false;
  bool minimised_ = false;
  bool maximised_ = false;
  bool always_on_top_ = false;
};

class Session;

class PageHost final : public core::WindowShell {
 public:
  PageHost(core::ShellHandlers handlers, SchemeHandlers schemes, CommandSink commands)
      : handlers_(std::move(handlers)),
        schemes_(std::move(schemes)),
        media_(schemes_.media),
        commands_(std::move(commands)),
        secret_(platform::random_hex(16)) {
    windows_.emplace(std::string(main_window_record().label),
                     std::make_shared<PageWindow>(*this, main_window_record(), true));
  }

  int run(const PageHostOptions& options, const SetupCallback& setup);

  // core::WindowShell
  std::shared_ptr<core::Window> window(std::string_view label) override { return find(label); }
  base::Status emit(std::string_view event, std::string_view payload_json) override;
  void post(std::function<void()> task) override { asio::post(*io_, std::move(task)); }
  base::Status show_tray(const core::TrayConfig& config) override {
    // No tray without a desktop; the menu stays reachable through the core's own commands.
    tray_ = config;
    return {};
  }
  bool foreground_is_other_program() override { return true; }
  void exit(int code) override {
    exit_code_.store(code);
    // A moment first, so the answer to the command that asked to quit still reaches the page.
    auto grace = std::make_shared<asio::steady_timer>(*io_, std::chrono::milliseconds(200));
    grace->async_wait([this, grace](const beast::error_code&) { stop(); });
  }
  // Without a desktop the answer is the one the host was given to give.
  base::Result<std::optional<std::string>> pick_save_file(core::Window* owner,
                                                          const core::SaveDialog& dialog) override {
    if (!save_dialog_) return base::fail("This window has no save dialog.");
    return save_dialog_(owner ? owner->label() : std::string(), dialog);
  }
  base::Result<std::optional<std::string>> pick_folder(core::Window* owner) override {
    if (!folder_chooser_) return base::fail("This window has no folder chooser.");
    return folder_chooser_(owner ? owner->label() : std::string());
  }
  base::Result<std::optional<std::string>> pick_open_file(core::Window* owner,
                                                          const core::OpenDialog& dialog) override {
    if (!open_dialog_) return base::fail("This window has no open-file dialog.");
    return open_dialog_(owner ? owner->label() : std::string(), dialog);
  }
  // No native windows here: a player runs without a picture, and there is nothing to place.
  base::Result<std::optional<std::uint64_t>> create_player_surface(core::Window&,
                                                                   const core::PageRect&) override {
    return std::optional<std::uint64_t>();
  }
  // The review window is the page at "#review" in any browser tab; the host says where.
  base::Result<std::shared_ptr<core::Window>> create_review_window(
      bool show, core::WindowEventHandler on_event) override;

  std::shared_ptr<detail::HostWindow> find(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
  }
  // A window made at run time closed: it is gone, and the core hears so.
  void close_window(const std::string& label);
  const core::ShellHandlers& handlers() const { return handlers_; }

  void handle(const std::shared_ptr<Session>& session, PageRequest request);
  void add_event_client(const std::shared_ptr<Session>& session);
  void forget(Session* session);

 private:
  void accept();
  void stop();
  // Admits a new connection within the caps; false when there is no room for it.
  bool make_room();
  // Ends the oldest connection still waiting to show the secret; false when there is none.
  bool push_out_oldest_waiting();
  std::size_t waiting_count();

  // io_ first: everything below posts to it or holds its sockets. Shared, so that a reply a
  // worker sends after the run has ended still finds it (and is never run).
  std::shared_ptr<asio::io_context> io_ = std::make_shared<asio::io_context>();
  tcp::acceptor acceptor_{*io_};
  core::ShellHandlers handlers_;
  SchemeHandlers schemes_;
  // Before the io context ends: its reads post their pieces back to it.
  detail::MediaStreams media_;
  CommandSink commands_;
  std::string secret_;
  std::string origin_;
  std::string host_header_;  // "127.0.0.1:PORT", what a request from the page says
  std::function<void(const std::string& line)> announce_;
  SaveDialogAnswer save_dialog_;
  FolderChooserAnswer folder_chooser_;
  OpenDialogAnswer open_dialog_;
  // Changed on the host's loop only; looked up from any thread.
  std::mutex windows_mutex_;  // guards windows_
  std::map<std::string, std::shared_ptr<PageWindow>, std::less<>> windows_;
  core::TrayConfig tray_;
  std::map<Session*, std::shared_ptr<Session>> sessions_;  // open connections, until closed
  std::map<Session*, std::weak_ptr<Session>> event_clients_;
  std::deque<std::weak_ptr<Session>> waiting_;  // in the order accepted; trusted ones skipped
  asio::steady_timer accept_pause_{*io_};
  std::atomic<int> exit_code_{0};
  bool stopped_ = false;
};

class Session final : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, PageHost& host)
      : stream_(std::move(socket)),
        host_(host),
        secret_deadline_(std::chrono::steady_clock::now() + k_secret_time) {}

  void start() { read(); }

  // Answers a media request; the connection reads its next request after the body, or closes.
  void send_media(detail::MediaStreams& streams, detail::MediaRequest request) {
    streams.serve(stream_, std::move(request), [self = shared_from_this()](bool reusable) {
      if (reusable) return self->read();
      self->close();
    });
  }

  // The connection sent a request under the secret: it may stay open for as long as it is used.
  void trust() {
    trusted_ = true;
    stream_.expires_after(k_idle_timeout);
  }
  bool trusted() const { return trusted_; }
  bool is_open() { return stream_.socket().is_open(); }

  void send(http::response<http::string_body> response) {
    response.prepare_payload();
    auto shared = std::make_shared<http::response<http::string_body>>(std::move(response));
    http::async_write(stream_, *shared,
                      [self = shared_from_this(), shared](beast::error_code error, std::size_t) {
                        if (error || shared->need_eof()) {
                          self->close();
                          return;
                        }
                        self->read();
                      });
  }

  // Answers a request that could not be read, then ends the connection: nothing after it in
  // the stream can be trusted to start a request.
  void refuse(const detail::Refusal& refusal, unsigned version) {
    // HTTP/1.1 unless the request said 1.0; a start line never read leaves it 1.1.
    auto shared = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(refusal.status), version == 10 ? 10 : 11);
    shared->set(http::field::content_type, "application/json");
    shared->set(http::field::cache_control, "no-store");
    shared->keep_alive(false);
    shared->body() = json::quote(refusal.text);
    shared->prepare_payload();
    http::async_write(stream_, *shared,
                      [self = shared_from_this(), shared](beast::error_code error, std::size_t) {
                        if (error) return self->close();
                        beast::error_code ignored;
                        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                        self->stream_.expires_after(k_linger_time);
                        self->linger(0);
                      });
  }

  // Turns the connection into a Server-Sent Events stream; the body ends with the connection.
  void start_events() {
    stream_.expires_never();
    queue(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n\r\n: connected\n\n");
    keep_alive();
    watch_for_hang_up();
  }

  void queue(std::string text) {
    outbox_.push_back(std::move(text));
    if (outbox_.size() == 1) write_next();
  }

  void close() {
    beast::error_code ignored;
    timer_.cancel();
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
    host_.forget(this);
  }

 private:
  void read() {
    parser_.emplace();
    detail::hold_to_limits(*parser_);
    if (trusted_) {
      stream_.expires_after(k_idle_timeout);
    } else {
      stream_.expires_at(secret_deadline_);
    }
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       if (error) return self->refuse_or_close(error);
                       auto version = self->parser_->get().version();
                       auto request = detail::page_request(self->parser_->release());
                       if (auto* refusal = std::get_if<detail::Refusal>(&request)) {
                         return self->refuse(*refusal, version);
                       }
                       self->host_.handle(self, std::move(std::get<PageRequest>(request)));
                     });
  }

  void refuse_or_close(const beast::error_code& error) {
    auto unread = buffer_.cdata();
    auto refusal = detail::refusal_for(
        error, *parser_, std::string_view(static_cast<const char*>(unread.data()), unread.size()));
    if (!refusal) return close();
    refuse(*refusal, parser_->get().version());
  }

  void linger(std::size_t dropped) {
    buffer_.clear();
    stream_.async_read_some(
        buffer_.prepare(16 * 1024),
        [self = shared_from_this(), dropped](beast::error_code error, std::size_t n) {
          if (error || dropped + n > k_linger_bytes) return self->close();
          self->linger(dropped + n);
        });
  }

  void write_next() {
    asio::async_write(stream_.socket(), asio::buffer(outbox_.front()),
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                        if (error) {
                          self->close();
                          return;
                        }
                        self->outbox_.pop_front();
                        if (!self->outbox_.empty()) self->write_next();
                      });
  }

  // The client sends nothing more on an event stream; the pending read keeps the session alive
  // and ends it when the client goes.
  void watch_for_hang_up() {
    stream_.socket().async_read_some(
        asio::buffer(discard_), [self = shared_from_this()](beast::error_code error, std::size_t) {
          if (error) {
            self->close();
            return;
          }
          self->watch_for_hang_up();
        });
  }

  void keep_alive() {
    timer_.expires_after(k_keep_alive_interval);
    timer_.async_wait([weak = weak_from_this()](beast::error_code error) {
      auto self = weak.lock();
      if (error || !self) return;
      self->queue(": keep-alive\n\n");
      self->keep_alive();
    });
  }

  beast::tcp_stream stream_;
  PageHost& host_;
  beast::flat_buffer buffer_;
  std::optional<detail::RequestParser> parser_;  // a new one for each request
  std::deque<std::string> outbox_;
  std::array<char, 512> discard_{};
  asio::steady_timer timer_{stream_.get_executor()};
  std::chrono::steady_clock::time_point secret_deadline_;
  bool trusted_ = false;
};

void PageWindow::tell(core::WindowEvent event) {
  if (host_.handlers().on_window_event) host_.handlers().on_window_event(*this, event);
  if (on_event_) on_event_(*this, event);
}

base::Status PageWindow::request_close() {
  if (keeps_open_) {
    tell(core::WindowEvent::close_requested);
  } else {
    host_.close_window(label_);
  }
  return {};
}

void PageWindow::notify_resized() {
  (void)host_.emit(detail::k_resized_event, detail::resized_notice(label_, size_, maximised_));
}

base::Result<std::shared_ptr<core::Window>> PageHost::create_review_window(
    bool show, core::WindowEventHandler on_event) {
  const auto& record = review_window_record();
  if (find(record.label)) return base::fail("The review window is open already.");
  auto window = std::make_shared<PageWindow>(*this, record, false, std::move(on_event));
  {
    std::lock_guard lock(windows_mutex_);
    windows_.emplace(std::string(record.label), window);
  }
  if (show) (void)window->show();
  if (announce_) {
    announce_("Montaro review page: " + origin_ + "/" + secret_ + "/" +
              std::string(record.page.substr(record.page.find('#'))));
  }
  return std::shared_ptr<core::Window>(window);
}

void PageHost::close_window(const std::string& label) {
  std::shared_ptr<PageWindow> window;  // alive while the core hears of its end
  {
    std::lock_guard lock(windows_mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return;
    window = std::move(found->second);
    windows_.erase(found);
  }
  window->tell(core::WindowEvent::destroyed);
}

http::response<http::string_body> plain(const PageRequest& request, http::status status,
                                        std::string content_type, std::string body) {
  http::response<http::string_body> response{status, request.version};
  response.set(http::field::content_type, content_type);
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.keep_alive(request.keep_alive);
  response.body() = std::move(body);
  return response;
}

void PageHost::handle(const std::shared_ptr<Session>& session, PageRequest request) {
  using detail::Route;
  auto route = detail::route_request(request.method, request.target, secret_);
  if (route.route != Route::not_found) session->trust();
  switch (route.route) {
    case Route::not_found:
      // Nothing is answered without the secret.
      return session->send(
          plain(request, http::status::not_found, "text/plain; charset=utf-8", "Not found"));
    case Route::add_slash: {
      auto response = plain(request, http::status::permanent_redirect, "text/plain", "");
      response.set(http::field::location, "/" + secret_ + "/");
      return session->send(std::move(response));
    }
    case Route::wrong_method:
      return session->send(plain(request, http::status::method_not_allowed, "text/plain", ""));
    case Route::command:
      break;
    case Route::events:
      add_event_client(session);
      return session->start_events();
    case Route::media: {
      // A page another site reaches through a name rebound to this address sends that name.
      if (request.host != host_header_) {
        return session->send(
            plain(request, http::status::not_found, "text/plain; charset=utf-8", "Not found"));
      }
      return session->send_media(media_,
                                 detail::media_request_of(std::move(request), std::move(route.path)));
    }
    case Route::thumb: {
      const auto& handler = schemes_.thumb;
      std::optional<SchemeResource> resource;
      if (handler) resource = handler(route.path);
      auto reply = detail::scheme_reply(resource, request.range);
      auto response = plain(request, static_cast<http::status>(reply.status), reply.content_type,
                            std::move(reply.body));
      for (auto& [name, value] : reply.headers) response.set(name, value);
      return session->send(std::move(response));
    }
    case Route::page: {
      auto page = page_reply(Host::loopback, route.path);
      auto response = plain(request, static_cast<http::status>(page.status), page.content_type,
                            std::move(page.body));
      if (!page.content_security_policy.empty()) {
        response.set("Content-Security-Policy", page.content_security_policy);
      }
      if (request.method == detail::Method::head) response.body().clear();
      return session->send(std::move(response));
    }
  }

  detail::CommandCall call;
  call.window_label = std::move(request.window);
  if (call.window_label.empty()) call.window_label = label_from_fragment("");
  call.command = std::move(route.path);
  call.args_json = std::move(request.body);
  call.origin_is_app = request.origin.empty() || request.origin == origin_;
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto version = request.version;
  bool keep_alive = request.keep_alive;
  std::weak_ptr<asio::io_context> io = io_;
  // Weak both: the host keeps the session while it is open, and neither may outlive the run.
  std::weak_ptr<Session> weak_session = session;
  Reply reply = [io, weak_session, answered, version, keep_alive](
                    bool ok, std::string body, std::string code, commands::ReplyBody kind) {
    if (answered->exchange(true)) return;
    auto context = io.lock();
    if (!context) return;
    // Same origin as the page: nothing to expose.
    auto headers = detail::command_reply_headers(ok, code, false);
    asio::post(*context, [weak_session, ok, body = std::move(body), headers = std::move(headers),
                          type = detail::command_reply_type(ok, kind), version,
                          keep_alive]() mutable {
      http::response<http::string_body> response{ok ? http::status::ok : http::status::bad_request,
                                                 version};
      response.set(http::field::content_type, type);
      response.set(http::field::cache_control, "no-store");
      for (auto& [name, value] : headers) response.set(name, value);
      response.keep_alive(keep_alive);
      response.body() = std::move(body);
      if (auto open = weak_session.lock()) open->send(std::move(response));
    });
  };
  detail::route_command(
      std::move(call), [this](std::string_view label) { return find(label); }, commands_,
      std::move(reply));
}

base::Status PageHost::emit(std::string_view event, std::string_view payload_json) {
  if (event.empty() || event.find_first_of("\r\n") != std::string_view::npos) {
    return base::fail("invalid event name");
  }
  if (!nlohmann::json::accept(payload_json)) return base::fail("event payload is not JSON");
  std::string message = "event: " + std::string(event) + "\n";
  std::string_view rest = payload_json;
  while (true) {
    auto end = rest.find('\n');
    message += "data: " + std::string(rest.substr(0, end)) + "\n";
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  message += "\n";
  asio::post(*io_, [this, message = std::move(message)] {
    for (auto& [key, weak] : event_clients_) {
      if (auto client = weak.lock()) client->queue(message);
    }
  });
  return {};
}

void PageHost::add_event_client(const std::shared_ptr<Session>& session) {
  event_clients_[session.get()] = session;
}

void PageHost::forget(Session* session) {
  sessions_.erase(session);
  event_clients_.erase(session);
}

// Errors that come back until something is freed: retrying at once would only spin.
bool out_of_resources(const beast::error_code& error) {
  return error == asio::error::no_descriptors ||
         error == boost::system::errc::too_many_files_open_in_system ||
         error == asio::error::no_buffer_space || error == asio::error::no_memory;
}

void PageHost::accept() {
  acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (stopped_) return;
    if (error && out_of_resources(error)) {
      // Connections still waiting to show the secret give their descriptors back first, a
      // quarter of them at a time; accepting resumes after a rest.
      for (std::size_t n = std::max<std::size_t>(1, waiting_count() / 4); n > 0; --n) {
        if (!push_out_oldest_waiting()) break;
      }
      accept_pause_.expires_after(k_accept_pause);
      accept_pause_.async_wait([this](const beast::error_code&) {
        if (!stopped_) accept();
      });
      return;
    }
    if (!error) {
      if (make_room()) {
        auto session = std::make_shared<Session>(std::move(socket), *this);
        sessions_[session.get()] = session;
        waiting_.push_back(session);
        session->start();
      } else {
        beast::error_code ignored;
        socket.close(ignored);
      }
    }
    accept();
  });
}

bool PageHost::make_room() {
  if (waiting_count() >= k_max_waiting) (void)push_out_oldest_waiting();
  if (sessions_.size() < k_max_connections) return true;
  return push_out_oldest_waiting();
}

bool PageHost::push_out_oldest_waiting() {
  while (!waiting_.empty()) {
    auto session = waiting_.front().lock();
    waiting_.pop_front();
    if (session && !session->trusted() && session->is_open()) {
      session->close();
      return true;
    }
  }
  return false;
}

std::size_t PageHost::waiting_count() {
  std::erase_if(waiting_, [](const std::weak_ptr<Session>& weak) {
    auto session = weak.lock();
    return !session || session->trusted() || !session->is_open();
  });
  return waiting_.size();
}

void PageHost::stop() {
  if (stopped_) return;
  stopped_ = true;
  beast::error_code ignored;
  acceptor_.close(ignored);
  accept_pause_.cancel();
  auto open = sessions_;
  for (auto& [key, session] : open) session->close();
  io_->stop();
}

base::Result<std::uint16_t> configured_port(const PageHostOptions& options) {
  if (options.port) return *options.port;
  const char* text = std::getenv("MONTARO_PAGE_PORT");
  if (!text || !*text) return std::uint16_t{0};
  auto port = base::parse_port(text);
  if (!port) return base::fail("MONTARO_PAGE_PORT is not a port number: " + std::string(text));
  return *port;
}

int PageHost::run(const PageHostOptions& options, const SetupCallback& setup) {
  auto port = configured_port(options);
  if (!port) {
    std::cerr << "error while running Montaro: " << port.error().full_text() << "\n";
    return 1;
  }
  beast::error_code error;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), *port);
  acceptor_.open(endpoint.protocol(), error);
  if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    std::cerr << "error while running Montaro: cannot listen on 127.0.0.1:" << *port << ": "
              << error.message() << "\n";
    return 1;
  }
  auto bound = acceptor_.local_endpoint().port();
  origin_ = "http://127.0.0.1:" + std::to_string(bound);
  host_header_ = "127.0.0.1:" + std::to_string(bound);
  if (schemes_.media_base) schemes_.media_base(origin_ + "/" + secret_ + "/media/");
  announce_ = options.announce;
  save_dialog_ = options.save_dialog;
  folder_chooser_ = options.folder_chooser;
  open_dialog_ = options.open_dialog;
  if (!announce_) announce_ = [](const std::string& text) { std::cout << text << std::endl; };

  if (setup) {
    auto status = setup(*this);
    if (!status) {
      std::cerr << "Failed to setup app: " << status.error().full_text() << "\n";
      return 101;
    }
  }
  announce_("Montaro page: " + origin_ + "/" + secret_ + "/");
  accept();
  io_->run();
  return exit_code_.load();
}

}  // namespace

int run_page_host(const PageHostOptions& options, core::ShellHandlers handlers,
                  SchemeHandlers schemes, CommandSink commands, SetupCallback setup) {
  PageHost host(std::move(handlers), std::move(schemes), std::move(commands));
  return host.run(options, setup);
}

}  // namespace montaro::shell
