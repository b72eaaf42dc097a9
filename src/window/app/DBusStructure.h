#pragma once

// A D-Bus structure that is nothing but its fields in order: the type lists them in fields()
// (const and not), and these operators marshal it, field by field, for qDBusRegisterMetaType.

#include <QDBusArgument>
#include <tuple>

template <typename T>
concept DBusStructure = requires(T& value, const T& constValue)
{
    value.fields();
    constValue.fields();
};

template <DBusStructure T> QDBusArgument& operator<<(QDBusArgument& argument, const T& value)
{
    argument.beginStructure();
    std::apply([&argument](const auto&... field) { (argument << ... << field); }, value.fields());
    argument.endStructure();
    return argument;
}

template <DBusStructure T> const QDBusArgument& operator>>(const QDBusArgument& argument, T& value)
{
    argument.beginStructure();
    std::apply([&argument](auto&... field) { (argument >> ... >> field); }, value.fields());
    argument.endStructure();
    return argument;
}
