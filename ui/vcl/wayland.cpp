// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/vcl/wayland.h"

#include "xdg-activation-v1-client.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <poll.h>
#include <wayland-client.h>

namespace vcl::wayland {

namespace {

// Borrows the connection Qt has open; nothing here may disconnect it. Null outside Wayland, which
// the callers take as nothing to ask.
wl_display *qtDisplay()
{
    if (!Native())
        return nullptr;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    return native ? static_cast<wl_display *>(
               native->nativeResourceForIntegration(QByteArrayLiteral("wl_display")))
                  : nullptr;
}

// The globals we look at, seen on a queue of our own so that Qt's events are never
// dispatched from here (Qt reads its own queue on its own terms).
class Session
{
public:
    explicit Session(wl_display *display) : m_display(display)
    {
        // The wrapper gets our queue before the registry is made from it, because a new proxy
        // inherits the queue of the object that creates it. Assigning the queue to the registry
        // afterwards would leave a gap in which its events could land on Qt's queue.
        m_queue = wl_display_create_queue(display);
        m_wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(m_wrapper), m_queue);
        m_registry = wl_display_get_registry(m_wrapper);
        wl_registry_add_listener(m_registry, &kRegistryListener, this);
        // Blocks until the compositor has announced its globals and global() has run for them, so
        // both accessors are settled when the constructor ends.
        wl_display_roundtrip_queue(display, m_queue);
    }
    // Proxies go before the queue they are attached to; the display stays, as it is Qt's.
    ~Session()
    {
        if (m_activation)
            xdg_activation_v1_destroy(m_activation);
        wl_registry_destroy(m_registry);
        wl_proxy_wrapper_destroy(m_wrapper);
        wl_event_queue_destroy(m_queue);
    }
    // The registry listener holds the address of this object and the destructor frees the handles,
    // so a copy would free them twice.
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    xdg_activation_v1 *activation() const { return m_activation; }
    bool serverDecorations() const { return m_serverDecorations; }

    // Dispatches our queue until `done()` or the deadline: a compositor that never answers
    // must not hold the program.
    template<typename Done>
    bool waitFor(Done done, int timeoutMs)
    {
        const auto deadline
            = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            // Preparing to read fails while our queue still holds undelivered events, so they are
            // dispatched first and the attempt is repeated.
            while (wl_display_prepare_read_queue(m_display, m_queue) != 0)
                wl_display_dispatch_queue_pending(m_display, m_queue);
            // That dispatch may have delivered the awaited event already. A prepared read must be
            // either carried out or cancelled, or other threads reading this connection would wait
            // for it.
            if (done()) {
                wl_display_cancel_read(m_display);
                break;
            }
            // Requests are only buffered until now; without the flush the compositor might never
            // see the one whose answer we wait for.
            wl_display_flush(m_display);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd pfd{wl_display_get_fd(m_display), POLLIN, 0};
            // Traffic meant for Qt wakes the poll too, so the remaining time is worked out anew
            // each turn: with 500 ms allowed and a wake-up after 200, the next poll gets 300.
            if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
                wl_display_cancel_read(m_display);
                return done();
            }
            // Reading sorts the incoming events into their queues, and only ours is dispatched;
            // Qt's stay queued for Qt.
            wl_display_read_events(m_display);
            wl_display_dispatch_queue_pending(m_display, m_queue);
        }
        return true;
    }

private:
    static void global(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
                       std::uint32_t)
    {
        auto *self = static_cast<Session *>(data);
        // Binds the first activation global, at version 1. The decoration manager is only noted as
        // present, never bound, so there is nothing of it to destroy.
        if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0 && !self->m_activation)
            self->m_activation = static_cast<xdg_activation_v1 *>(
                wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
        else if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0)
            self->m_serverDecorations = true;
    }
    static void globalRemove(void *, wl_registry *, std::uint32_t) { }
    static constexpr wl_registry_listener kRegistryListener{&Session::global,
                                                            &Session::globalRemove};

    wl_display *m_display;
    wl_event_queue *m_queue = nullptr;
    wl_display *m_wrapper = nullptr;
    wl_registry *m_registry = nullptr;
    xdg_activation_v1 *m_activation = nullptr;
    bool m_serverDecorations = false;
};

struct TokenWait
{
    QString token;
    bool done = false;
};

// The string belongs to the event being dispatched, so it is copied before the wait is marked as
// done.
void tokenDone(void *data, xdg_activation_token_v1 *, const char *token)
{
    auto *wait = static_cast<TokenWait *>(data);
    wait->token = QString::fromUtf8(token);
    wait->done = true;
}
constexpr xdg_activation_token_v1_listener kTokenListener{&tokenDone};

// Keeps the own title bar's text and width with its window, and moves the window when the
// bar is dragged.
class TitleBar : public QLabel
{
public:
    explicit TitleBar(QWidget *window) : QLabel(window)
    {
        setObjectName(QStringLiteral("OwnTitleBar"));
        setAlignment(Qt::AlignCenter);
        setAutoFillBackground(true);
        setBackgroundRole(QPalette::Dark);
        setForegroundRole(QPalette::BrightText);
        // Said by the window's own title already.
        setAccessibleName(QString());
        window->installEventFilter(this);
        follow();
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // A Wayland client cannot place its own windows, so the drag is handed to the compositor.
        if (event->button() == Qt::LeftButton && window()->windowHandle())
            window()->windowHandle()->startSystemMove();
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == window()
            && (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::Resize))
            follow();
        return QLabel::eventFilter(watched, event);
    }

private:
    // Takes the width from the window but keeps the bar's own height, which OwnTitleBar sets after
    // construction. The 8 pixels leave a margin beside the centred text, and the lower bound of 0
    // covers windows narrower than that.
    void follow()
    {
        setGeometry(0, 0, window()->width(), height());
        setText(fontMetrics().elidedText(window()->windowTitle(), Qt::ElideRight,
                                         std::max(0, window()->width() - 8)));
    }
};

} // namespace

bool Native()
{
    return QGuiApplication::platformName().startsWith(u"wayland");
}

Offers CompositorOffers()
{
    // An all-false answer is remembered as well, so the compositor is not asked again.
    static std::optional<Offers> known;
    if (known)
        return *known;
    Offers offers;
    if (wl_display *display = qtDisplay()) {
        Session session(display);
        offers.activation = session.activation() != nullptr;
        offers.serverDecorations = session.serverDecorations();
    }
    known = offers;
    return offers;
}

bool PlausibleToken(const QString &token)
{
    if (token.isEmpty() || token.size() > 256)
        return false;
    for (QChar c : token) {
        // Leaves only ASCII 0x21 to 0x7E, so the token has as many bytes in UTF-8 as characters
        // here.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    }
    return true;
}

QString ActivationToken(int timeoutMs)
{
    wl_display *display = qtDisplay();
    if (!display)
        return {};
    // A launcher that started us with a token of its own meant it for the window the user
    // expects to see: pass that one on.
    if (const QString given = qEnvironmentVariable("XDG_ACTIVATION_TOKEN"); PlausibleToken(given))
        return given;
    Session session(display);
    if (!session.activation())
        return {};
    TokenWait wait;
    xdg_activation_token_v1 *request = xdg_activation_v1_get_activation_token(session.activation());
    // The listener holds the address of the local wait, so the request is destroyed before this
    // function returns. It is attached before the commit, which is what makes the compositor
    // answer.
    xdg_activation_token_v1_add_listener(request, &kTokenListener, &wait);
    const QByteArray appId = QGuiApplication::desktopFileName().toUtf8();
    if (!appId.isEmpty())
        xdg_activation_token_v1_set_app_id(request, appId.constData());
    xdg_activation_token_v1_commit(request);
    // The result can be ignored: after a timeout the token is still empty and fails the check
    // below.
    session.waitFor([&wait] { return wait.done; }, timeoutMs);
    xdg_activation_token_v1_destroy(request);
    return PlausibleToken(wait.token) ? wait.token : QString();
}

bool Activate(QWindow *window, const QString &token)
{
    wl_display *display = qtDisplay();
    if (!display || !window || !PlausibleToken(token))
        return false;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    auto *surface = static_cast<wl_surface *>(
        native->nativeResourceForWindow(QByteArrayLiteral("surface"), window));
    if (!surface)
        return false;
    Session session(display);
    if (!session.activation())
        return false;
    xdg_activation_v1_activate(session.activation(), token.toUtf8().constData(), surface);
    // Activation has no reply, so the request is pushed out at once. True means that it was sent,
    // not that the window came forward.
    wl_display_flush(display);
    return true;
}

void OwnTitleBar(QWidget *window)
{
    if (!Native() || CompositorOffers().serverDecorations)
        return;
    const int bar = window->fontMetrics().height() + 8;
    // The children are listed before the bar exists, so the bar itself is not moved down.
    const QList<QWidget *> children = window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        // Dialogs can be direct children too, but their position is not relative to this window's
        // contents.
        if (!child->isWindow())
            child->move(child->x(), child->y() + bar);
    }
    // Changing this flag makes Qt hide a window that is already visible, so call this before
    // showing it.
    window->setWindowFlag(Qt::FramelessWindowHint, true);
    // A fixed size would clamp a plain resize, so both limits have to grow with the window: 200
    // high with a 24 pixel bar becomes fixed at 224.
    if (window->minimumSize() == window->maximumSize())
        window->setFixedSize(window->width(), window->height() + bar);
    else
        window->resize(window->width(), window->height() + bar);
    // The window owns the bar as its parent and deletes it.
    auto *title = new TitleBar(window);
    title->resize(window->width(), bar);
}

} // namespace vcl::wayland
