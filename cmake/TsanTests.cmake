# The ThreadSanitizer build's tests: those whose code runs on more than one thread (the
# network layer and its handlers, net play, the mesh, the watch stream, peers, the lobby
# stores, and the windows that take network or worker results), on CEGUI's Null renderer.
# Tests under Xvfb stay out: Mesa and the X libraries are not built with the sanitizer.
#
# A name here, or a match of one of the patterns (so that new tests of the threaded folders
# join without a change here).
set(TOLVEX_TSAN_TESTS
  # the network layer and its messages
  net_transport_test net_message_layer_test net_account_test net_lobby_test net_peers_test
  server_list_ping_test server_list_prober_test upnp_test
  # platform and base threads
  platform_event_test shell_timers_test shell_taskqueue_test
  # sessions and net play
  emuvs_session_sync_test
  # windows with network callbacks or worker threads
  entry_flow_test login_window_test auto_login_test register_window_test
  chooser_window_test chooser_loading_test lobby_window_test roomentry_test room_window_test
  automatch_window_test friends_window_test netconn_window_test netrpl_server_test netrpl_window_test
  game_end_result_window_test ingame_test avatars_test
  # web loads on threads of their own
  web_downloader_test weblinks_config_test weblinks_windows_test)
set(TOLVEX_TSAN_TEST_PATTERNS "^emuvs_(mesh|netplay|watch|peer)")

# Sets `out` to TRUE when the test `name` belongs to the ThreadSanitizer build.
function(tolvex_is_tsan_test name out)
  set(result FALSE)
  if(name IN_LIST TOLVEX_TSAN_TESTS)
    set(result TRUE)
  endif()
  foreach(pattern ${TOLVEX_TSAN_TEST_PATTERNS})
    if(name MATCHES "${pattern}")
      set(result TRUE)
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
