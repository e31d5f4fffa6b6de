# The rules table, rule editing and learning.
ondrel_add_test(test_rules_logic SOURCES test_rules_logic.cpp LIBS ondrel_ui GTest::gtest_main)
