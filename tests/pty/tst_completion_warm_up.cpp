// The completion helper warmed up before the first request: by the engine, and by the
// workspace a little after the shell's first output; one that hangs there is replaced and
// never holds up Tab.
#include "completion_home.h"

#include <QElapsedTimer>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace sorrel;
using namespace sorrel::testing;

class TestCompletionWarmUp : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void warmUp_data();
    void warmUp();
    void warmedAfterFirstOutput_data();
    void warmedAfterFirstOutput();

private:
    RealShells m_shells{{u"git"_s}};
};

void TestCompletionWarmUp::initTestCase()
{
    qRegisterMetaType<CompletionList>();
    if (!m_shells.missing.isEmpty())
        QSKIP(qPrintable(m_shells.missing));
}

void TestCompletionWarmUp::warmUp_data()
{
    addShellRows();
}

void TestCompletionWarmUp::warmUp()
{
    // Warmed before any request, the helper answers the first one with the same process;
    // what it answered for the warm-up is nobody's list.
    QFETCH(QString, shell);
    Home home;
    CompletionEngine engine;
    QSignalSpy spy(&engine, &CompletionEngine::completed);
    const CompletionContext context = home.context(shell, home.work);
    engine.warmUp(context);
    CompletionHelper *helper = engine.helperFor(context);
    QVERIFY(helper);
    QTRY_VERIFY_WITH_TIMEOUT(helper->ready(), kAnswerMs);
    engine.warmUp(context); // a running helper is left as it is
    QTest::qWait(100);
    QCOMPARE(spy.size(), 0);
    const CompletionList list = ask(engine, context, u"cat my"_s);
    QVERIFY(list.fromShell);
    QCOMPARE(textsOf(list), QStringList{u"my file.txt"_s});
    QCOMPARE(helper->starts(), 1);
}

void TestCompletionWarmUp::warmedAfterFirstOutput_data()
{
    QTest::addColumn<bool>("hangs");
    QTest::newRow("zsh") << false;
    QTest::newRow("a helper that hangs") << true;
}

void TestCompletionWarmUp::warmedAfterFirstOutput()
{
    // An instance's helper starts a little after its shell's first output, before any Tab.
    // One that hangs there is killed, and Tab still gets an answer without waiting.
    QFETCH(bool, hangs);
    CompletionWorkspace workspace(u"zsh"_s, *m_shells.files);
    SorrelTerminalState &state = workspace.state;
    state.activeInstance()->cwd = workspace.home.work;
    CompletionEngine &engine = state.lineEditor().completion().engine();
    if (hangs) {
        engine.setHelperCommand(ShellKind::Zsh, {u"/bin/sh"_s, u"-c"_s, u"exec sleep 600"_s});
        engine.setTimeouts(300, 300);
    }
    const CompletionContext context = *state.lineEditor().completion().context();
    QTest::qWait(700);
    QVERIFY(!engine.helperFor(context)); // not while the shell starts
    workspace.launcher.last()->print("% ");
    QTRY_VERIFY_WITH_TIMEOUT(engine.helperFor(context), 2000);
    CompletionHelper *helper = engine.helperFor(context);
    if (hangs)
        QTRY_VERIFY_WITH_TIMEOUT(helper->starts() == 1 && !helper->running(), 2000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(helper->ready(), kAnswerMs);

    InputModel &input = *state._commandController;
    input.setText(u"cat my"_s);
    input.setCaret(6);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(state._handleInputKey({LogicalKey::Tab, KeyEventType::Down}));
    QVERIFY(clock.elapsed() < 100);
    QTRY_COMPARE_WITH_TIMEOUT(input.text(), u"cat my\\ file.txt "_s, 5000);
    // A hung one is started again for each request (the command check's too).
    if (hangs)
        QVERIFY(helper->starts() >= 2);
    else
        QCOMPARE(helper->starts(), 1);
    state.dispose();
}

QTEST_GUILESS_MAIN(TestCompletionWarmUp)
#include "tst_completion_warm_up.moc"
