#pragma once

#include <QPointer>
#include <QString>

#include <functional>

// What kind of notice the operator is given: information, or an error.
enum class NoticeKind
{
    Information,
    Error
};

// How an operation tells the operator of what it did: a notice's kind and its text. The
// core speaks only through one, handed to it by whoever began the operation (the
// controller, which passes the notices on as its signal; the screen, for its openers), and
// whoever hands it decides how a notice looks. Each operation keeps a copy, since it may
// outlast whoever began it (a window closed meanwhile): the receiver says whether it was
// still there to take the notice. Every notice goes to the "ardelo.notifications" logging
// category too, so a maintainer can read what the operator was told.
class Notifier final
{
public:
    // Takes a notice; false when whoever shows them is gone.
    using Receiver = std::function<bool(NoticeKind kind, const QString &text)>;

    // Tells nobody: the notices only go to the logging category.
    Notifier() = default;
    explicit Notifier(Receiver receiver) : m_receiver(std::move(receiver)) {}

    void show(NoticeKind kind, const QString &text) const;
    void showInformation(const QString &text) const { show(NoticeKind::Information, text); }
    void showError(const QString &text) const { show(NoticeKind::Error, text); }

private:
    Receiver m_receiver;
};

// A notifier that hands its notices to `receiver`'s `take` while `receiver` exists.
template <typename T, typename Take> Notifier notifierOf(T *receiver, Take take)
{
    return Notifier([receiver = QPointer<T>(receiver), take](NoticeKind kind, const QString &text) {
        if (!receiver)
            return false;
        (receiver.data()->*take)(kind, text);
        return true;
    });
}
