#pragma once

// Who may use the bridge: the addresses allowed to connect ([Bridge] AllowedClients) and how
// many clients may be connected at once ([Bridge] MaxClients). A client the rules refuse is
// closed as it is accepted, before anything it sent is read. Refusals are reported once per
// address and period with how many there were, so that a scanner knocking a thousand times a
// second costs one line a minute rather than a flood of them.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <array>
#include <chrono>
#include <optional>
#include <vector>

enum class ClientRefusal { notAllowed, tooMany, rulesUnreadable };

// Why, in English and in the words of the settings file's keys, as the log and a journal give it.
QString ClientRefusalText(ClientRefusal reason);

// The words of a refusal's note, English unless given in the user's language.
struct RefusalWords {
    // %1 is the client's address, %2 how many times it was refused, %3 why. No ";", which the
    // log would write as ",".
    QString line = QStringLiteral("%1 (refused: %3, attempts: %2)");
    // Why, by ClientRefusal.
    std::array<QString, 3> reasons = {
        QStringLiteral("not in AllowedClients"), QStringLiteral("MaxClients reached"),
        QStringLiteral("AllowedClients or MaxClients cannot be read")};

    QString note(const QString& peer, ClientRefusal reason, quint64 count) const;
};

// One entry of AllowedClients: an address (mask of all ones) or a range. Host order.
struct AllowedNetwork {
    quint32 address = 0;
    quint32 mask = 0;

    bool contains(quint32 peer) const { return (peer & mask) == (address & mask); }
};

// AllowedClients as written: the entries read, and those that cannot be ("192.168.1.0/33",
// "host.example"). Blank entries (a trailing comma) count for nothing.
struct AllowedClientsList {
    std::vector<AllowedNetwork> networks;
    QStringList unreadable;
};
AllowedClientsList ReadAllowedClients(const QString& text);

// MaxClients as written: empty for no limit (0), a decimal number of 0 or more, nothing else.
std::optional<int> ReadMaxClients(const QString& text);

struct ClientRules {
    // Empty: every address that can reach the listening one.
    std::vector<AllowedNetwork> allowed;
    // 0: no limit.
    int maxClients = 0;
    // A setting of the rules cannot be read: a bridge meant to be closed to strangers must not
    // open to everyone because of a typing error.
    bool refuseAll = false;

    bool admitEveryone() const { return allowed.empty() && maxClients == 0 && !refuseAll; }
    // Why a client from peer (none when its address could not be learnt) is refused while
    // connected clients are connected; nothing when it is let in.
    std::optional<ClientRefusal> refusal(std::optional<quint32> peer, int connected) const;
};

// The reports of refused clients: the first refusal of an address is reported at once; those
// that follow within the period are counted, and their count is reported when the period ends.
// Addresses that stopped knocking are forgotten, so that what it keeps stays small.
class RefusalReports {
public:
    using Clock = std::chrono::steady_clock;
    struct Report {
        QString address;
        ClientRefusal reason;
        quint64 count;
    };

    explicit RefusalReports(Clock::duration period = std::chrono::minutes(1));

    // A client from address was refused at now: the report to make at once, if any.
    std::optional<Report> refused(const QString& address, ClientRefusal reason,
                                  Clock::time_point now);
    // The counted refusals whose period has ended by now, each address's once.
    std::vector<Report> due(Clock::time_point now);
    // When the next counted refusals are due; nothing while none are counted.
    std::optional<Clock::time_point> nextDue() const;

private:
    struct Knocks {
        Clock::time_point reported;
        ClientRefusal reason;
        quint64 unreported = 0;
    };
    void forgetQuietAddresses(Clock::time_point now);

    Clock::duration m_period;
    QHash<QString, Knocks> m_addresses;
    Clock::time_point m_lastSweep{};
};
