// SPDX-License-Identifier: MIT
#include "delivery.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace hottelune::service {
namespace {

TEST(SmtpDelivery, AcceptsOnlyRelayUrlsWithoutCredentials) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"smtp://relay.example", true},
        {"smtp://relay.example:587", true},
        {"smtps://relay.example:465", true},
        {"smtp://127.0.0.1:2525", true},
        {"smtp://user:secret@relay.example", false},
        {"http://relay.example", false},
        {"relay.example", false},
        {"smtp://", false},
    };
    for (const auto& [url, accepted] : cases) {
        smtp_settings settings;
        settings.url = url;
        EXPECT_EQ(make_smtp_delivery(settings).ok(), accepted) << url;
    }
}

TEST(MailboxDelivery, WritesOneFilePerMessageEvenWhenHandedOverTwice) {
    testing::temp_dir folder;
    auto mailbox = make_mailbox_delivery(folder.path());
    outgoing_mail mail{"1797000000000.000001.abcdef@hottelune.localhost", "tirage@hottelune.localhost",
                       "zoe@exemple.fr", "Subject: partial"};
    ASSERT_TRUE(mailbox->deliver(mail).ok());
    mail.message = "Subject: whole\r\n\r\nBonjour\r\n";
    ASSERT_TRUE(mailbox->deliver(mail).ok());
    mail.message_id = "1797000000000.000002.abcdef@hottelune.localhost";
    ASSERT_TRUE(mailbox->deliver(mail).ok());
    const auto messages = folder.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Subject: whole\r\n\r\nBonjour\r\n");
    EXPECT_TRUE(mailbox->local());
    EXPECT_FALSE(make_mailbox_delivery("/proc/no-mailbox-here")->deliver(mail).ok());
}

}  // namespace
}  // namespace hottelune::service
