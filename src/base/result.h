#pragma once

#include <QString>

#include <optional>
#include <utility>

// Why an operation failed, for a result of any type: `return Failure(other.error())` passes
// another result's failure on without naming the type of the result it becomes.
class [[nodiscard]] Failure
{
public:
    explicit Failure(QString error) : m_error(std::move(error)) {}
    const QString &error() const & { return m_error; }
    QString &&error() && { return std::move(m_error); }

private:
    QString m_error;
};

// What every fallible operation gives: its value, or the description of why there is none.
// The description is for the log and the logging categories, never for the operator.
template <typename T> class [[nodiscard]] Result
{
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Failure failure) : m_error(std::move(failure).error()) {}
    static Result failure(QString error) { return Result(std::move(error), 0); }

    explicit operator bool() const { return m_value.has_value(); }
    // Like std::optional's own: the caller has tested the result first, which the check
    // sees at the call.
    // NOLINTBEGIN(bugprone-unchecked-optional-access)
    const T &value() const { return *m_value; }
    const T &operator*() const { return *m_value; }
    const T *operator->() const { return &*m_value; }
    // NOLINTEND(bugprone-unchecked-optional-access)
    const QString &error() const { return m_error; }

private:
    Result(QString error, int) : m_error(std::move(error)) {}
    std::optional<T> m_value;
    QString m_error;
};

// The same for an operation that only succeeds or fails.
template <> class [[nodiscard]] Result<void>
{
public:
    Result() = default;
    Result(Failure failure) : m_failed(true), m_error(std::move(failure).error()) {}
    static Result failure(QString error)
    {
        Result result;
        result.m_failed = true;
        result.m_error = std::move(error);
        return result;
    }

    explicit operator bool() const { return !m_failed; }
    const QString &error() const { return m_error; }

private:
    bool m_failed = false;
    QString m_error;
};
