#include "bridge/ClientAdmission.h"

#include <algorithm>

namespace {
bool isDecimal(QStringView text, qsizetype mostDigits)
{
    return !text.isEmpty() && text.size() <= mostDigits &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Four decimal numbers of at most three digits, each up to 255: no shorthand ("10.1"), no
// octal or hexadecimal forms, which other readers of addresses take for different ones.
std::optional<quint32> strictDottedQuad(QStringView text)
{
    const QList<QStringView> parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 address = 0;
    for (QStringView part : parts) {
        if (!isDecimal(part, 3))
            return std::nullopt;
        const uint value = part.toUInt();
        if (value > 255)
            return std::nullopt;
        address = address << 8 | value;
    }
    return address;
}

std::optional<AllowedNetwork> allowedNetwork(QStringView entry)
{
    const qsizetype slash = entry.indexOf(u'/');
    const std::optional<quint32> address =
        strictDottedQuad(entry.first(slash < 0 ? entry.size() : slash));
    if (!address)
        return std::nullopt;
    int prefix = 32;
    if (slash >= 0) {
        const QStringView length = entry.sliced(slash + 1);
        if (!isDecimal(length, 2))
            return std::nullopt;
        prefix = length.toInt();
        if (prefix > 32)
            return std::nullopt;
    }
    const quint32 mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
    return AllowedNetwork{*address, mask};
}
} // namespace

QString ClientRefusalText(ClientRefusal reason)
{
    return RefusalWords().reasons.at(std::size_t(reason));
}

QString RefusalWords::note(const QString& peer, ClientRefusal reason, quint64 count) const
{
    return line.arg(peer, QString::number(count), reasons.at(std::size_t(reason))).trimmed();
}

AllowedClientsList ReadAllowedClients(const QString& text)
{
    AllowedClientsList list;
    for (QStringView entry : QStringView(text).split(u',')) {
        entry = entry.trimmed();
        if (entry.isEmpty())
            continue;
        if (const std::optional<AllowedNetwork> network = allowedNetwork(entry))
            list.networks.push_back(*network);
        else
            list.unreadable.append(entry.toString());
    }
    return list;
}

std::optional<int> ReadMaxClients(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return 0;
    // More digits than a count of clients needs is no number of clients either.
    if (!isDecimal(trimmed, 9))
        return std::nullopt;
    return trimmed.toInt();
}

std::optional<ClientRefusal> ClientRules::refusal(std::optional<quint32> peer, int connected) const
{
    if (refuseAll)
        return ClientRefusal::rulesUnreadable;
    if (!allowed.empty() && (!peer || std::none_of(allowed.cbegin(), allowed.cend(),
                                                   [&](const AllowedNetwork& network) {
                                                       return network.contains(*peer);
                                                   })))
        return ClientRefusal::notAllowed;
    if (maxClients > 0 && connected >= maxClients)
        return ClientRefusal::tooMany;
    return std::nullopt;
}

RefusalReports::RefusalReports(Clock::duration period)
    : m_period(period)
{}

std::optional<RefusalReports::Report>
RefusalReports::refused(const QString& address, ClientRefusal reason, Clock::time_point now)
{
    forgetQuietAddresses(now);
    const auto known = m_addresses.find(address);
    if (known == m_addresses.end() ||
        (known->unreported == 0 && now - known->reported >= m_period)) {
        m_addresses.insert(address, {now, reason, 0});
        return Report{address, reason, 1};
    }
    known->reason = reason;
    ++known->unreported;
    return std::nullopt;
}

std::vector<RefusalReports::Report> RefusalReports::due(Clock::time_point now)
{
    std::vector<Report> reports;
    for (auto knocks = m_addresses.begin(); knocks != m_addresses.end(); ++knocks) {
        if (knocks->unreported == 0 || now - knocks->reported < m_period)
            continue;
        reports.push_back({knocks.key(), knocks->reason, knocks->unreported});
        knocks->reported = now;
        knocks->unreported = 0;
    }
    return reports;
}

std::optional<RefusalReports::Clock::time_point> RefusalReports::nextDue() const
{
    std::optional<Clock::time_point> next;
    for (const Knocks& knocks : m_addresses) {
        if (knocks.unreported > 0 && (!next || knocks.reported + m_period < *next))
            next = knocks.reported + m_period;
    }
    return next;
}

// Looked at once a period at most, so that a crowd of knocking addresses costs each refusal
// no more than a lookup.
void RefusalReports::forgetQuietAddresses(Clock::time_point now)
{
    if (now - m_lastSweep < m_period)
        return;
    m_lastSweep = now;
    m_addresses.removeIf([&](const auto& knocks) {
        return knocks.value().unreported == 0 && now - knocks.value().reported >= m_period;
    });
}
