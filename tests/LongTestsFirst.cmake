# Read by CTest after the discovered tests: the longest tests start first, so the others run beside
# them rather than after them.
set_tests_properties(SmokeTest.EndsByItselfWithStatusZero
                     ApplicationFixture.KillingTheProcessNeverLeavesAStateFileBroken
                     PROPERTIES COST 1000)
set_tests_properties(NoSuchTest PROPERTIES COST 5)
