# SPDX-License-Identifier: GPL-3.0-or-later
# The rules table, rule editing and learning in the window (the rule edits
# alone are tested in tests/rules).
ondrel_add_test(window_rules_table_test SOURCES test_rules_table.cpp ${ONDREL_QT_TEST_MAIN}
  LIBS ondrel_ui ondrel_test_support Qt6::Test)
ondrel_add_test(window_learn_dialog_test SOURCES test_learn_dialog.cpp ${ONDREL_QT_TEST_MAIN}
  LIBS ondrel_ui ondrel_test_support Qt6::Test TIMEOUT 180)
ondrel_add_test(window_learn_jack_test SOURCES test_learn_jack.cpp ${ONDREL_QT_TEST_MAIN}
  LIBS ondrel_ui ondrel_test_support Qt6::Test TIMEOUT 120 LABELS jack)
ondrel_add_test(window_rule_advanced_edit_test SOURCES test_rule_advanced_edit.cpp ${ONDREL_QT_TEST_MAIN}
  LIBS ondrel_ui ondrel_test_support Qt6::Test)
ondrel_add_test(window_rules_history_test SOURCES test_rules_history.cpp ${ONDREL_QT_TEST_MAIN}
  LIBS ondrel_ui ondrel_test_support Qt6::Test)
ondrel_add_test(window_rule_targets_edit_test SOURCES test_rule_targets_edit.cpp ${ONDREL_QT_TEST_MAIN}
  LIBS ondrel_ui ondrel_test_support Qt6::Test)
ondrel_add_test(window_rule_shape_edit_test SOURCES test_rule_shape_edit.cpp ${ONDREL_QT_TEST_MAIN}
  LIBS ondrel_ui ondrel_test_support Qt6::Test)
