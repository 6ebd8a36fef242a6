#pragma once

// Runs a coroutine to its end on a local event loop.

#include <QCoroTask>

#include <optional>

namespace fixture {

// QCoro::waitFor for results that have no default value, such as Result<T>.
template <typename T> T await(QCoro::Task<T> task)
{
    std::optional<T> result;
    QCoro::waitFor([&]() -> QCoro::Task<> { result.emplace(co_await std::move(task)); }());
    return std::move(*result);
}

} // namespace fixture
