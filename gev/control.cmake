# Control path of the GigE Vision protocol library: core tables, status codes, log sink, clock
# and sockets, GVCP wire formats and transactions, discovery, connection, heartbeat, message
# channel and action commands.
list(APPEND KELVA_GEV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/gev_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/os_func.cpp
  ${CMAKE_CURRENT_LIST_DIR}/camera_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/general_func.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gvcp_packets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control_lock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gvcp_transactions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/discovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/heartbeat_func.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/action_command.cpp
)

