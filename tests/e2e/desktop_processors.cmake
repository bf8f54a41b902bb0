# Read by CTest after the discovered end-to-end tests (see CMakeLists.txt):
# every test under mutter or KWin, on X11 or on Wayland, takes two processors.
foreach(discovered IN LISTS window_e2e_test_TESTS desktop_e2e_test_TESTS move_e2e_test_TESTS wayland_e2e_test_TESTS wayland_move_e2e_test_TESTS)
  if(discovered MATCHES "/(Mutter|Kwin)(_.*)?$")
    set_tests_properties("${discovered}" PROPERTIES PROCESSORS 2)
  endif()
endforeach()
