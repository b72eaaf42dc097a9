# Runs at installation: writes each systemd unit with the program's installed path and installs
# it where that service manager looks below the prefix.
set(units_of_system corvantisd@.service corvantisd@.socket)
set(units_of_user corvantisd.service corvantisd.socket)
foreach(manager system user)
    foreach(unit IN LISTS units_of_${manager})
        file(READ "${CORVANTIS_UNIT_SOURCE_DIR}/${unit}" text)
        string(REPLACE "@bindir@" "${CMAKE_INSTALL_PREFIX}/${CORVANTIS_UNIT_BINDIR}" text "${text}")
        file(WRITE "${CORVANTIS_UNIT_BUILD_DIR}/${manager}/${unit}" "${text}")
        file(INSTALL "${CORVANTIS_UNIT_BUILD_DIR}/${manager}/${unit}"
             DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/${manager}")
    endforeach()
endforeach()
