/*
 * Takes and keeps an idle inhibit on the session D-Bus through libdbus-1, which is opened with
 * dlopen so the program also runs without it. keepAwake is the per-tick entry: it returns at once
 * while the inhibit is held, and otherwise counts down a retry delay before letting Bus::inhibit
 * try. Bus::inhibit opens a private connection, sends the Inhibit call and reads the returned
 * cookie. The inhibit lasts as long as that connection, which closeConnection and the destructor
 * end. Any failed step closes the connection and leaves held false, so the next attempt starts
 * from nothing.
 */
#include "session_awake.h"

#include <cstdlib>
#include <dlfcn.h>

namespace services {

namespace {

// The few libdbus-1 entry points we call (its stable C interface; the types are opaque here).
using DBusConnection = void;
using DBusMessage = void;
using dbus_bool_t = uint32_t;
constexpr int kBusSession = 0;   // DBUS_BUS_SESSION
constexpr int kTypeInvalid = 0;  // DBUS_TYPE_INVALID
constexpr int kTypeString = 's'; // DBUS_TYPE_STRING
constexpr int kTypeUint32 = 'u'; // DBUS_TYPE_UINT32

// Room for a DBusError (two pointers, a bit-field word and a pointer: 32 bytes on 64-bit).
struct alignas(16) ErrorBox {
    unsigned char bytes[64];
};

struct Api {
    void *library = nullptr;
    void (*errorInit)(ErrorBox *) = nullptr;
    void (*errorFree)(ErrorBox *) = nullptr;
    DBusConnection *(*busGetPrivate)(int, ErrorBox *) = nullptr;
    void (*setExitOnDisconnect)(DBusConnection *, dbus_bool_t) = nullptr;
    DBusMessage *(*newMethodCall)(const char *, const char *, const char *, const char *) = nullptr;
    dbus_bool_t (*appendArgs)(DBusMessage *, int, ...) = nullptr;
    DBusMessage *(*sendWithReplyAndBlock)(DBusConnection *, DBusMessage *, int, ErrorBox *) = nullptr;
    dbus_bool_t (*getArgs)(DBusMessage *, ErrorBox *, int, ...) = nullptr;
    void (*messageUnref)(DBusMessage *) = nullptr;
    void (*connectionClose)(DBusConnection *) = nullptr;
    void (*connectionUnref)(DBusConnection *) = nullptr;

    // Calling this again after a success returns true at once. The symbols are all-or-nothing: if
    // any one is missing, the library is closed and reset to null and false is returned, so a
    // later call tries dlopen again.
    bool load()
    {
        if (library)
            return true;
        // RTLD_NOW resolves every symbol here rather than at the first call, and RTLD_LOCAL keeps
        // the library's symbols out of the global namespace.
        library = ::dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return false;
        // Casts the dlsym result to the exact pointer type of the slot it fills, so one lambda
        // serves every signature.
        const auto bind = [this](auto &slot, const char *name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(library, name));
            return slot != nullptr;
        };
        if (bind(errorInit, "dbus_error_init") && bind(errorFree, "dbus_error_free") &&
            bind(busGetPrivate, "dbus_bus_get_private") &&
            bind(setExitOnDisconnect, "dbus_connection_set_exit_on_disconnect") &&
            bind(newMethodCall, "dbus_message_new_method_call") && bind(appendArgs, "dbus_message_append_args") &&
            bind(sendWithReplyAndBlock, "dbus_connection_send_with_reply_and_block") &&
            bind(getArgs, "dbus_message_get_args") && bind(messageUnref, "dbus_message_unref") &&
            bind(connectionClose, "dbus_connection_close") && bind(connectionUnref, "dbus_connection_unref"))
            return true;
        ::dlclose(library);
        library = nullptr;
        return false;
    }
};

} // namespace

struct SessionAwake::Bus {
    Api api;
    DBusConnection *connection = nullptr;
    uint32_t cookie = 0;
    bool held = false;
    uint32_t attempts = 0;
    uint32_t ticksToRetry = 0;

    // A connection from dbus_bus_get_private must be closed before its last reference is dropped.
    // Ending the connection is also what gives up the inhibit.
    void closeConnection()
    {
        if (connection) {
            api.connectionClose(connection);
            api.connectionUnref(connection);
            connection = nullptr;
        }
        held = false;
    }

    bool inhibit()
    {
        // Counted before any check, so a machine without a session bus still shows every attempt.
        ++attempts;
        // Without a session bus there is nothing to ask (and libdbus would try to start one).
        const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!address || !*address || !api.load())
            return false;
        ErrorBox error;
        api.errorInit(&error);
        // The connection is private, so closing it later touches no connection that another part
        // of the process shares.
        connection = api.busGetPrivate(kBusSession, &error);
        api.errorFree(&error);
        if (!connection)
            return false;
        // The bus going away must not end the program.
        api.setExitOnDisconnect(connection, 0);
        DBusMessage *call = api.newMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                              "org.freedesktop.ScreenSaver", "Inhibit");
        if (!call) {
            closeConnection();
            return false;
        }
        const char *application = "Wardhouse2";
        const char *reason = "Watching cameras";
        DBusMessage *reply = nullptr;
        // libdbus takes the address of each argument, hence &application and &reason, and the
        // argument list ends with the invalid type.
        if (api.appendArgs(call, kTypeString, &application, kTypeString, &reason, kTypeInvalid)) {
            api.errorInit(&error);
            reply = api.sendWithReplyAndBlock(connection, call, kCallTimeoutMs, &error);
            api.errorFree(&error);
        }
        api.messageUnref(call);
        if (!reply) {
            closeConnection();
            return false;
        }
        api.errorInit(&error);
        const bool got = api.getArgs(reply, &error, kTypeUint32, &cookie, kTypeInvalid) != 0;
        api.errorFree(&error);
        api.messageUnref(reply);
        if (!got) {
            closeConnection();
            return false;
        }
        held = true;
        return true;
    }
};

SessionAwake::SessionAwake() : m_bus(std::make_unique<Bus>()) {}

SessionAwake::~SessionAwake()
{
    m_bus->closeConnection();
}

bool SessionAwake::keepAwake()
{
    Bus &bus = *m_bus;
    if (bus.held)
        return true;
    // After a failure, kRetryTicks quiet calls return false before the next try. At one ask every
    // 10 s, 60 quiet ticks pass and the 61st call tries again, about ten minutes later.
    if (bus.ticksToRetry > 0) {
        --bus.ticksToRetry;
        return false;
    }
    if (bus.inhibit())
        return true;
    bus.ticksToRetry = kRetryTicks;
    return false;
}

bool SessionAwake::held() const
{
    return m_bus->held;
}

uint32_t SessionAwake::attempts() const
{
    return m_bus->attempts;
}

} // namespace services
