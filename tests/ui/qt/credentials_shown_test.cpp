// Credentials never reach what the desktop shows: with a running camera whose template holds a
// user name and password (loaded with them, as a camera start loads them), no window title,
// CamWin title, label, button, menu entry, status bar, tree item or tree tool tip holds the
// password or its Basic form.
#include "tests/ui/qt/desktop_fixture.h"

#include "config/credentials.h"
#include "config/groups.h"
#include "net/auth/base64.h"
#include "ui/qt/camera_tree.h"
#include "ui/qt/main_window.h"

#include <filesystem>

#include <QAbstractButton>
#include <QAction>
#include <QHelpEvent>
#include <QLabel>
#include <QStatusBar>
#include <QToolTip>
#include <QTreeWidget>

namespace {

using desktop_test::DesktopTest;

const std::string kUser = "tree-User-4Jq";
const std::string kPassword = "Pa55-Shown-Nv72";

class CredentialsShown : public DesktopTest {
protected:
    // addCamera's group, with the credentials in the template and loaded with it.
    uint32_t addCameraWithCredentials(const std::string &picture)
    {
        std::string user, password;
        EXPECT_EQ(config::scrambleCredential(kUser, &user), 0u);
        EXPECT_EQ(config::scrambleCredential(kPassword, &password), 0u);
        const std::string path = m_tmp.file("porch.txt");
        testing_support::writeFileOrDie(
            path, "i:Camera name\nv:Porch\ni:Camera driver\nv:" + std::string(WH2_PICTURE_DRIVER) +
                      "\ni:Picture file\nv:" + picture +
                      "\ni:Pause\nv:30\ni:Authentication\nv:digest\ni:User name\nv:" + user +
                      "\ni:Password\nv:" + password + "\n");
        // Opened the way the program opens a group, which loads its templates.
        config::GroupRecord group;
        group.name = "Yard";
        config::GroupCamera camera;
        camera.templateFile = path;
        group.cameras.push_back(camera);
        std::filesystem::create_directories(platform::dataFolder() + "/groups");
        EXPECT_EQ(config::writeGroupFile(platform::dataFolder() + "/groups/yard.txt", group, 0), 0u);
        uint32_t slot = 99;
        EXPECT_EQ(m_application->groups().openGroup("yard.txt", {}, &slot), 0u);
        return slot;
    }
};

void addTexts(QStringList &texts, const QTreeWidgetItem *item)
{
    for (int c = 0; c < item->columnCount(); ++c)
        texts << item->text(c) << item->toolTip(c) << item->statusTip(c);
    for (int i = 0; i < item->childCount(); ++i)
        addTexts(texts, item->child(i));
}

TEST_F(CredentialsShown, NeitherTheirTextNorTheirBasicFormIsShownAnywhere)
{
    app::Options options;
    options.maxCamWins = 2;
    open(options);
    startContinuation();
    const uint32_t g = addCameraWithCredentials(writePicture("porch.jpg", 160, 120));
    ASSERT_EQ(m_wiring->cameras().dropCamera(1, g, 0), 0u);
    ASSERT_TRUE(testing_support::runUntil([&] { return m_desktop->sink(1)->presentedCount() > 2; }));
    ASSERT_EQ(camera::cameraRecords().record(1)->cameraName, "Porch");
    ui::CameraTree *tree = m_desktop->mainWindow()->tree();
    ASSERT_NE(tree, nullptr);
    tree->expandAll();
    m_desktop->pump();

    QStringList texts;
    texts << camWin(1)->title() << camWin(2)->title();
    for (QWidget *w : QApplication::allWidgets()) {
        texts << w->windowTitle() << w->toolTip() << w->statusTip() << w->whatsThis();
        if (auto *label = qobject_cast<QLabel *>(w))
            texts << label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            texts << button->text();
        if (auto *bar = qobject_cast<QStatusBar *>(w))
            texts << bar->currentMessage();
        if (auto *tree = qobject_cast<QTreeWidget *>(w)) {
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                addTexts(texts, tree->topLevelItem(i));
        }
        for (QAction *a : w->actions())
            texts << a->text() << a->toolTip() << a->statusTip();
    }
    // The camera's tool tip in the tree, as hovering shows it.
    QTreeWidgetItem *cameraItem = nullptr;
    for (QTreeWidgetItemIterator it(tree); *it && !cameraItem; ++it)
        if ((*it)->text(0).contains(QStringLiteral("Porch")))
            cameraItem = *it;
    ASSERT_NE(cameraItem, nullptr);
    const QPoint at = tree->visualItemRect(cameraItem).center();
    QHelpEvent help(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
    QApplication::sendEvent(tree->viewport(), &help);
    texts << QToolTip::text();
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("fps"))) << QToolTip::text().toStdString();

    const QString all = texts.join(QLatin1Char('\n'));
    ASSERT_TRUE(all.contains(QStringLiteral("Porch"))) << "the texts were gathered";
    for (const std::string &secret : {kPassword, net::base64Encode(kUser + ":" + kPassword)})
        EXPECT_FALSE(all.contains(QString::fromStdString(secret))) << secret << " in:\n" << all.toStdString();
}

} // namespace
