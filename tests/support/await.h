#pragma once

#include <QCoroTask>

#include <optional>
#include <utility>

namespace fixture {

// QCoro::waitFor for results that have no default value, such as Result<T>.
template <typename T> T await(QCoro::Task<T> task)
{
    std::optional<T> result;
    QCoro::waitFor([&]() -> QCoro::Task<> { result.emplace(co_await std::move(task)); }());
    return std::move(*result);
}

} // namespace fixture
