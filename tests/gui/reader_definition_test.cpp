// The window-definition reader and the plain controls, on small definitions of our own: creation
// order and ownership, settings, references, events, the loaded pass, broken definitions, and
// the default handling of a failure that a handler lets out.
#include <QApplication>
#include <QFontInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QGroupBox>

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/gui/ClassRegistry.h"
#include "platform/gui/DefinitionReader.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/TButton.h"
#include "platform/gui/TForm.h"
#include "platform/gui/TLabel.h"
#include "platform/gui/TRadioGroup.h"

// A non-visual component that points at a button and records when it was loaded, to see that
// references are set before the loaded pass and that the pass runs in creation order.
class TProbe : public TComponent {
    Q_OBJECT
    Q_PROPERTY(TButton* Target READ Target WRITE SetTarget)
    Q_PROPERTY(QStringList Lines MEMBER m_lines)
    Q_PROPERTY(QVariantList Defs MEMBER m_defs)
public:
    explicit TProbe(QObject* owner = nullptr) : TComponent(owner) {}
    TButton* Target() const { return m_target; }
    void SetTarget(TButton* b) { m_target = b; }
    // Shared by all probes in the process, so names pile up across forms and tests until the
    // fixture's SetUp clears the list.
    static inline QStringList loadedOrder;
    // Stays false both when the loaded pass never reaches the probe and when it arrives before the
    // reference is set.
    bool targetSetWhenLoaded = false;
    QStringList m_lines;
    QVariantList m_defs;

protected:
    void Loaded() override
    {
        loadedOrder.append(objectName());
        // Sampled during the pass itself: looking at Target() after the load could not tell
        // whether the reference came before or after Loaded.
        targetSetWhenLoaded = m_target != nullptr;
    }

private:
    TButton* m_target = nullptr;
};

// The pointer properties carry the names of components in the definitions, and a load must leave
// each pointing at its component. Button2 has no field here, so tests reach it through
// FindComponent.
class TTestForm : public TForm {
    Q_OBJECT
    Q_PROPERTY(TLabel* Label1 MEMBER Label1)
    Q_PROPERTY(TButton* Button1 MEMBER Button1)
    Q_PROPERTY(TRadioGroup* RG1 MEMBER RG1)
public:
    TLabel* Label1 = nullptr;
    TButton* Button1 = nullptr;
    TRadioGroup* RG1 = nullptr;
    // One entry per handler call, in call order; a call that goes on to throw is counted too.
    QList<QObject*> senders;
    // The group's index as the handler saw it, which shows whether ItemIndex changes before or
    // after the event is raised.
    QList<int> indexSeen;
    // Empty lets the handler return normally; any other text is thrown as the message of a
    // std::runtime_error.
    QString failWith;

    // Invokable, so the meta-object knows it by name: the definitions refer to it as the string
    // "Clicked".
    Q_INVOKABLE void Clicked(TObject* Sender)
    {
        senders.append(Sender);
        if (RG1) {
            indexSeen.append(RG1->ItemIndex());
        }
        if (!failWith.isEmpty()) {
            throw std::runtime_error(failWith.toStdString());
        }
    }
};

namespace {

// Malformed JSON is recorded as a failure without stopping the test, and a null document is
// returned. The broken definitions below must therefore still be well-formed JSON, wrong only in
// what they say.
QJsonDocument Json(const char* text)
{
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return doc;
}

// The "json" delimiter is needed because the label's caption contains a closing parenthesis
// followed by a quote, which would end a plain raw string. Creation order is Button2, RG1, Button1
// while their TabOrder values are 2, 1, 0, so the two orders cannot be mistaken for each other.
// Only Button1 has a font of its own.
const char* const kVisual = R"json({
  "form": { "class": "TTestForm", "properties": {
      "Left": 100, "Top": -10, "Width": 400, "Height": 300, "Caption": "  два  пробела ",
      "Color": "clBtnFace",
      "Font": { "Name": "MS Sans Serif", "Height": -11, "Color": "clWindowText", "Style": [], "Charset": "DEFAULT_CHARSET" } } },
  "components": [
    { "class": "TLabel", "name": "Label1", "properties": { "Left": 8, "Top": 8, "Width": 179, "Height": 13,
        "Caption": "Таблица  Поставки (PRODUCTION)" } },
    { "class": "TButton", "name": "Button2", "properties": { "Left": 8, "Top": 100, "Width": 75, "Height": 25,
        "TabOrder": 2, "Caption": "Вторая" } },
    { "class": "TRadioGroup", "name": "RG1", "properties": { "Left": 8, "Top": 30, "Width": 361, "Height": 41,
        "TabOrder": 1, "Caption": "  группа  ", "Columns": 2, "Items": ["Первый", "Второй"], "ItemIndex": 0 },
      "events": { "OnClick": "Clicked" } },
    { "class": "TButton", "name": "Button1", "properties": { "Left": 200, "Top": 100, "Width": 153, "Height": 25,
        "TabOrder": 0, "Caption": "Кнопка",
        "Font": { "Name": "Arial", "Height": -13, "Color": "clWindowText", "Style": [], "Charset": "RUSSIAN_CHARSET" },
        "ParentFont": false },
      "events": { "OnClick": "Clicked" } }
  ] })json";

// Both targets name Button1, which only kVisual defines, so this part has to be loaded together
// with that one. The blanks and the empty string in Lines are there to show that list items are
// kept untrimmed and none is dropped.
const char* const kProbes = R"({ "components": [
    { "class": "TProbe", "name": "Probe1", "properties": { "Target": "Button1", "Lines": ["a ", "", " b"],
        "Defs": [ { "Name": "KODTOV", "Size": 20 } ] } },
    { "class": "TProbe", "name": "Probe2", "properties": { "Target": "Button1" } }
  ] })";

class ReaderTest : public ::testing::Test {
protected:
    // BrokenDefinitionTest inherits this, so when both suites run in one process the fonts and
    // classes are registered twice; the registrations have to bear being repeated.
    static void SetUpTestSuite()
    {
        fonts::InstallFontSubstitutes();
        RegisterControlClasses();
        ClassRegistry::Register<TProbe>();
    }
    void SetUp() override { TProbe::loadedOrder.clear(); }

    // The parts are read as one definition, and their order in the list is the order of creation.
    // A DefinitionError is not caught here, so it fails the calling test.
    std::unique_ptr<TTestForm> Load(const QList<QJsonDocument>& parts)
    {
        auto form = std::make_unique<TTestForm>();
        form->LoadDefinition(parts);
        return form;
    }
};

// Closes the next modal box that appears and keeps its text.
QString CloseNextBox()
{
    QString text;
    // At most 200 rounds of 10 ms, about two seconds; if no message box turns up the result is
    // empty.
    for (int i = 0; i < 200 && text.isEmpty(); ++i) {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            box->accept();
            break;
        }
        // Waits by running the event loop rather than sleeping, since a box can only appear while
        // events are handled.
        QTest::qWait(10);
    }
    return text;
}

// The next widget that Tab reaches: the focus chain without the widgets that take no tab focus.
QWidget* NextTabStop(QWidget* w)
{
    // The focus chain is a ring, so the walk ends when it comes back to w; with no other tab stop
    // the answer is w itself. Only the focus policy is looked at, not visibility, so it works on a
    // form that was never shown.
    for (QWidget* next = w->nextInFocusChain(); next != w; next = next->nextInFocusChain()) {
        // TabFocus is one bit of the policy; StrongFocus and WheelFocus contain it too, hence the
        // mask and not a comparison.
        if (next->focusPolicy() & Qt::TabFocus) {
            return next;
        }
    }
    return w;
}

} // namespace

TEST_F(ReaderTest, CreatesComponentsInOrderOwnedByTheFormWithTheirSettings)
{
    auto form = Load({Json(kVisual), Json(kProbes)});

    QStringList names;
    for (TComponent* c : form->Components()) {
        names.append(c->objectName());
        EXPECT_EQ(c->parent(), form.get());
    }
    // The second part's components follow all of the first part's: four from kVisual, then the two
    // probes.
    EXPECT_EQ(names, QStringList({"Label1", "Button2", "RG1", "Button1", "Probe1", "Probe2"}));

    ASSERT_NE(form->Label1, nullptr);
    ASSERT_NE(form->Button1, nullptr);
    ASSERT_NE(form->RG1, nullptr);
    // Leading, doubled and trailing blanks in captions must survive the load, here and in the
    // group's caption below.
    EXPECT_EQ(form->windowTitle(), QString("  два  пробела "));
    EXPECT_EQ(form->Label1->Caption(), QString("Таблица  Поставки (PRODUCTION)"));
    EXPECT_EQ(form->RG1->Caption(), QString("  группа  "));
    // The title is read from the Qt widget as well, because Caption() alone would not show that
    // the text reached the screen control.
    EXPECT_EQ(static_cast<QGroupBox*>(form->RG1->Widget())->title(), QString("  группа  "));
    EXPECT_EQ(form->RG1->Button(0)->text(), QString("Первый"));
    EXPECT_EQ(form->RG1->Button(1)->text(), QString("Второй"));
    EXPECT_EQ(form->Button1->Caption(), QString("Кнопка"));

    auto* probe = qobject_cast<TProbe*>(form->FindComponent("Probe1"));
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->m_lines, QStringList({"a ", "", " b"}));
    // Fatal, because the lines below index the first element.
    ASSERT_EQ(probe->m_defs.size(), 1);
    EXPECT_EQ(probe->m_defs[0].toMap().value("Name").toString(), QString("KODTOV"));
    EXPECT_EQ(probe->m_defs[0].toMap().value("Size").toInt(), 20);
}

TEST_F(ReaderTest, ResolvesReferencesBeforeTheLoadedPassWhichRunsInCreationOrder)
{
    auto form = Load({Json(kProbes), Json(kVisual)}); // the probes name a button made after them
    auto* probe = qobject_cast<TProbe*>(form->FindComponent("Probe1"));
    ASSERT_NE(probe, nullptr);
    // The button did not exist yet when Probe1 was created, so the name has to be resolved after
    // every part's components are made.
    EXPECT_EQ(probe->Target(), form->Button1);
    EXPECT_TRUE(probe->targetSetWhenLoaded);
    // Two entries, not more: the pass visits each probe exactly once.
    EXPECT_EQ(TProbe::loadedOrder, QStringList({"Probe1", "Probe2"}));
}

TEST_F(ReaderTest, ControlsAreWhereTheDefinitionPutsThemAndStayOnResize)
{
    auto form = Load({Json(kVisual)});
    form->Show();
    const QMargins frame = form->FrameMargins();
    EXPECT_EQ(form->frameGeometry().topLeft(), QPoint(100, -10));
    // The definition's Width and Height measure the window with its frame. With side borders of 4
    // pixels, for example, the client area would be 392 wide: 392 + 4 + 4 = 400.
    EXPECT_EQ(form->width() + frame.left() + frame.right(), 400);
    EXPECT_EQ(form->height() + frame.top() + frame.bottom(), 300);

    const QRect button(200, 100, 153, 25);
    const QRect group(8, 30, 361, 41);
    EXPECT_EQ(form->Button1->Widget()->geometry(), button);
    EXPECT_EQ(form->RG1->Widget()->geometry(), group);
    // The label sizes itself to its text in the form's font.
    EXPECT_EQ(form->Label1->Widget()->pos(), QPoint(8, 8));
    // The definition gives 179 by 13, but the label follows its measured text, so no fixed numbers
    // are compared here.
    EXPECT_EQ(form->Label1->Widget()->size(), form->Label1->TextSize());

    form->resize(700, 500);
    QApplication::processEvents();
    EXPECT_EQ(form->Button1->Widget()->geometry(), button);
    EXPECT_EQ(form->RG1->Widget()->geometry(), group);
    // At 150 pixels wide the form ends before the button's left edge at 200; the button must stay
    // there unseen, neither moved nor shrunk.
    form->resize(150, 90);
    QApplication::processEvents();
    EXPECT_EQ(form->Button1->Widget()->geometry(), button);
}

TEST_F(ReaderTest, FontsResolveToInstalledMetricCompatibleFaces)
{
    auto form = Load({Json(kVisual)});
    const QFont label = form->Label1->Widget()->font();
    // The label has no Font in the definition and takes the form's, whose Height of -11 means
    // characters 11 pixels high; the button's own -13 gives 13 in the same way.
    EXPECT_EQ(label.pixelSize(), 11);
    // QFontInfo tells which face is really used, while QFont::family() would only repeat the
    // requested name. "MS Sans Serif" and "Arial" both have to end in this one.
    EXPECT_EQ(QFontInfo(label).family(), QString("Liberation Sans"));
    EXPECT_FALSE(label.bold());
    const QFont button = form->Button1->Widget()->font();
    EXPECT_EQ(button.pixelSize(), 13);
    EXPECT_EQ(QFontInfo(button).family(), QString("Liberation Sans"));
    EXPECT_FALSE(form->Button1->ParentFont());
    EXPECT_TRUE(form->Label1->ParentFont());
    // clBtnFace on the form is the palette's Button colour, applied as the window background.
    EXPECT_EQ(form->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
}

TEST_F(ReaderTest, TabOrderFollowsTabOrderNotCreationOrder)
{
    auto form = Load({Json(kVisual)});
    // Created Button2, RG1, Button1; ordered Button1 (0), the group's buttons (1), Button2 (2).
    QWidget* button2 = qobject_cast<TControl*>(form->FindComponent("Button2"))->Widget();
    // The group's two radio buttons are separate tab stops, both at the group's place in the
    // order.
    EXPECT_EQ(NextTabStop(form->Button1->Widget()), form->RG1->Button(0));
    EXPECT_EQ(NextTabStop(form->RG1->Button(0)), form->RG1->Button(1));
    EXPECT_EQ(NextTabStop(form->RG1->Button(1)), button2);
    // After the last control the chain wraps to the first.
    EXPECT_EQ(NextTabStop(button2), form->Button1->Widget());
    EXPECT_EQ(form->Label1->Widget()->focusPolicy(), Qt::NoFocus);
}

TEST_F(ReaderTest, RadioGroupRaisesOnClickOnlyWhenTheUserPicksAnotherItem)
{
    auto form = Load({Json(kVisual)});
    EXPECT_EQ(form->RG1->ItemIndex(), 0);
    EXPECT_TRUE(form->RG1->Button(0)->isChecked());
    EXPECT_TRUE(form->senders.isEmpty()); // the initial choice runs no handler

    form->RG1->Button(1)->click();
    ASSERT_EQ(form->senders.size(), 1);
    EXPECT_EQ(form->senders[0], form->RG1);
    EXPECT_EQ(form->indexSeen, QList<int>({1})); // ItemIndex already holds the pick

    form->RG1->Button(1)->click(); // the chosen one again
    EXPECT_EQ(form->senders.size(), 1);

    // Minus one means no choice. Both buttons are cleared, and since the change comes from code
    // the handler count stays at one.
    form->RG1->SetItemIndex(-1);
    EXPECT_FALSE(form->RG1->Button(0)->isChecked());
    EXPECT_FALSE(form->RG1->Button(1)->isChecked());
    EXPECT_EQ(form->senders.size(), 1);
}

TEST_F(ReaderTest, AFailureInAHandlerIsShownAndTheLoopGoesOn)
{
    auto form = Load({Json(kVisual)});
    form->Show();
    form->failWith = "отказ: сервер недоступен";

    QString shown;
    bool later = false;
    QTimer::singleShot(0, [&] {
        // Queued before the click, so that it can run while a box opened inside the click is still
        // waiting to be closed.
        QTimer::singleShot(0, [&] { shown = CloseNextBox(); });
        static_cast<QPushButton*>(form->Button1->Widget())->click(); // as the user would
        // Reached only if click() returns normally. An exception that got out of it would skip
        // this line, and later would stay false.
        QTimer::singleShot(0, [&] { later = true; });
    });
    // Five seconds leaves room for the two that CloseNextBox may spend waiting.
    QTRY_VERIFY_WITH_TIMEOUT(later, 5000);
    EXPECT_EQ(shown, QString("отказ: сервер недоступен"));
    EXPECT_EQ(form->senders.size(), 1);
    EXPECT_EQ(form->senders[0], form->Button1);
}

// One definition that must be refused. The name becomes part of the test's name, so it holds only
// letters and digits; mentions is a piece of text that the error message has to contain.
struct Broken {
    const char* name;
    const char* json;
    const char* mentions;
};

class BrokenDefinitionTest : public ReaderTest, public ::testing::WithParamInterface<Broken> {};

TEST_P(BrokenDefinitionTest, FailsWithAMessageNamingTheCulprit)
{
    const Broken& b = GetParam();
    TTestForm form;
    try {
        form.LoadDefinition({Json(b.json)});
        // Ends the test if the definition loads. An exception of another type is not caught below
        // and fails the test too.
        FAIL() << "loaded: " << b.json;
    } catch (const DefinitionError& e) {
        EXPECT_NE(std::string(e.what()).find(b.mentions), std::string::npos) << e.what();
    }
}

// Most cases also leave form fields without components, yet each must report its own culprit, so
// these errors have to be noticed before the check for missing fields; only FieldWithoutComponent
// is about that check. WrongKind expects component and setting together, as in Label1".Left. In
// NumberTooBigForInt 3.4e38 is far beyond 2147483647, the largest int. ReferenceOfWrongClass looks
// for TButton, the class Target requires, not for the class it was given.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenDefinitionTest,
    ::testing::Values(
        Broken{"UnknownClass", R"({"components":[{"class":"TNoSuch","name":"X1"}]})", "TNoSuch"},
        Broken{"UnknownSetting", R"({"components":[{"class":"TLabel","name":"Label1","properties":{"Colour":1}}]})",
               "Colour"},
        Broken{"QtSettingIsNotOurs", R"({"components":[{"class":"TLabel","name":"Label1","properties":{"width":1}}]})",
               "width"},
        Broken{"NumberTooBigForInt",
               R"({"components":[{"class":"TLabel","name":"Label1","properties":{"Left":3.4e38}}]})", "Left"},
        Broken{"WrongKind", R"({"components":[{"class":"TLabel","name":"Label1","properties":{"Left":"8"}}]})",
               "Label1\".Left"},
        Broken{"UnknownComponent",
               R"({"components":[{"class":"TProbe","name":"Probe1","properties":{"Target":"Button9"}}]})", "Button9"},
        Broken{"ReferenceOfWrongClass",
               R"({"components":[{"class":"TLabel","name":"Label1"},
                   {"class":"TProbe","name":"Probe1","properties":{"Target":"Label1"}}]})",
               "TButton"},
        Broken{"UnknownHandler",
               R"({"components":[{"class":"TButton","name":"Button1","events":{"OnClick":"NoSuchClick"}}]})",
               "NoSuchClick"},
        Broken{"UnknownEvent",
               R"({"components":[{"class":"TButton","name":"Button1","events":{"OnDblClick":"Clicked"}}]})",
               "OnDblClick"},
        Broken{"UnknownFormSetting", R"({"form":{"properties":{"Menu":"x"}}})", "Menu"},
        Broken{"FieldWithoutComponent", R"({"components":[]})", "Label1"},
        Broken{"NameTwice", R"({"components":[{"class":"TLabel","name":"Label1"},{"class":"TLabel","name":"Label1"}]})",
               "twice"},
        Broken{"BadFontStyle",
               R"({"components":[{"class":"TButton","name":"Button1","properties":{"Font":{"Style":["fsWide"]}}}]})",
               "fsWide"}),
    [](const ::testing::TestParamInfo<Broken>& info) { return std::string(info.param.name); });

#include "reader_definition_test.moc"
