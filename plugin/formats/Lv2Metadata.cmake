# SPDX-License-Identifier: MIT
# Corrects the metadata JUCE's LV2 manifest helper writes into a bundle, run right after it:
# cmake -DBUNDLE=path/to/X.lv2 -DPARAMETERS=parameters.cmake [-DLINK_PORT=ON] -P Lv2Metadata.cmake
#   - the parameters (PARAMETERS: the parameter table, as tools/ParameterTable.cpp writes it)
#     become input control ports after the client's own ports (plugin/formats/Lv2Controls.cpp):
#     symbols their IDs, the names, ranges and defaults the helper gave the patch parameters, units
#     in the LV2 units vocabulary, switches toggled (the helper's parameters are first read as
#     such: booleans, units named), the choices integer enumerations with a scale point each.
#     The patch parameters go, which a host would show beside them;
#   - the plug-in is a doap:Project (its maintainer and release say so), the preset's program
#     property is declared, and the editor lists extension data and features where they belong.
# URIs and the existing ports' symbols and indices stay as they are: stored sessions open
# unchanged. Fails the build where the helper's output no longer looks as expected, so a change in
# JUCE is noticed.
cmake_minimum_required(VERSION 3.22)

if(NOT IS_DIRECTORY "${BUNDLE}")
    message(FATAL_ERROR "Lv2Metadata: no bundle at '${BUNDLE}'")
endif()

function(replace_once file_var from to what)
    string(FIND "${${file_var}}" "${from}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "Lv2Metadata: ${what} not found as expected in ${BUNDLE}")
    endif()
    string(REPLACE "${from}" "${to}" result "${${file_var}}")
    set(${file_var} "${result}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${PARAMETERS}")
    message(FATAL_ERROR "Lv2Metadata: no parameter table at '${PARAMETERS}'")
endif()
include("${PARAMETERS}")

file(READ "${BUNDLE}/dsp.ttl" dsp)
file(READ "${BUNDLE}/manifest.ttl" manifest)
file(READ "${BUNDLE}/ui.ttl" ui)

foreach(id ${QUELM_PARAMETER_IDS})
    set(label "${QUELM_PARAMETER_${id}_NAME}")
    set(kind "${QUELM_PARAMETER_${id}_KIND}")
    set(default "${QUELM_PARAMETER_${id}_DEFAULT}")
    if(kind STREQUAL "number")
        # A number: its unit.
        if(NOT QUELM_PARAMETER_${id}_UNIT STREQUAL "")
            replace_once(dsp "plug:${id}\n\ta lv2:Parameter ;\n\trdfs:label \"${label}\" ;\n\trdfs:range atom:Float ;\n"
                "plug:${id}\n\ta lv2:Parameter ;\n\trdfs:label \"${label}\" ;\n\trdfs:range atom:Float ;\n\tunits:unit units:${QUELM_PARAMETER_${id}_UNIT} ;\n"
                "parameter ${id}")
        endif()
    elseif(kind STREQUAL "toggle")
        # A switch: the helper's block (a float range, 0 to 1, the two port properties and the
        # scale points Off and On; no full stop in any of it until its own) becomes a boolean.
        set(switch "plug:${id}\n\ta lv2:Parameter ;\n\trdfs:label \"${label}\" ;\n\trdfs:range atom:Bool ;\n\tlv2:default ${default} ;\n\tlv2:minimum 0 ;\n\tlv2:maximum 1 .\n")
        string(REGEX MATCH "plug:${id}\n\ta lv2:Parameter ;\n\trdfs:label \"${label}\" ;\n\trdfs:range atom:Float ;\n[^.]*lv2:toggled[^.]*\\.\n" block "${dsp}")
        if(block STREQUAL "")
            message(FATAL_ERROR "Lv2Metadata: switch ${id} not found as expected in ${BUNDLE}")
        endif()
        string(REPLACE "${block}" "${switch}" dsp "${dsp}")
    else()
        # A choice keeps its scale points (hosts list them by name); the enumeration port property
        # belongs to ports, and a parameter's values are its scale points' anyway.
        replace_once(dsp "plug:${id}\n\ta lv2:Parameter ;\n\trdfs:label \"${label}\" ;\n\trdfs:range atom:Float ;\n\tlv2:default ${default} ;\n\tlv2:minimum 0 ;\n\tlv2:maximum 1\t ;\n\tlv2:portProperty lv2:enumeration ;\n"
            "plug:${id}\n\ta lv2:Parameter ;\n\trdfs:label \"${label}\" ;\n\trdfs:range atom:Float ;\n\tlv2:default ${default} ;\n\tlv2:minimum 0 ;\n\tlv2:maximum 1 ;\n"
            "parameter ${id}")
    endif()
endforeach()

replace_once(dsp "\ta lv2:Plugin ;\n\tdoap:name" "\ta lv2:Plugin , doap:Project ;\n\tdoap:name" "the plug-in's types")

# The preset stores the program number under a property nothing declared.
string(REGEX MATCH "<([^>]*):Program>" program "${manifest}")
if(program STREQUAL "")
    message(FATAL_ERROR "Lv2Metadata: the preset's program property not found in ${BUNDLE}")
endif()
string(APPEND manifest "\n${program}\n\ta rdf:Property , owl:DatatypeProperty ;\n\trdfs:label \"program\" ;\n"
    "\trdfs:comment \"The plug-in's program number, restored with a preset.\" ;\n\trdfs:range xsd:int .\n")
replace_once(manifest "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n"
    "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n@prefix owl:   <http://www.w3.org/2002/07/owl#> .\n"
    "the manifest's prefixes")

# ui:noUserResize is a feature, not extension data; the options interface is extension data, not
# a feature. Each stays listed where it is valid. The editor takes the host's touch feature, where
# offered, around a gesture (plugin/Lv2Controls.cpp).
replace_once(ui "\t\tui:noUserResize ,\n" "" "the editor's extension data")
replace_once(ui "\t\topts:interface ,\n\t\topts:options ;" "\t\topts:options ,\n\t\tui:touch ;" "the editor's optional features")

# The parameters as control ports, in the order plugin/Lv2Controls.cpp takes them.
string(REGEX MATCH "lv2:index ([0-9]+) ;\n\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n\t\] ;\n\topts:supportedOption"
    enabled_port "${dsp}")
set(enabled_index "${CMAKE_MATCH_1}")
if(enabled_port STREQUAL "" OR NOT dsp MATCHES "lv2:designation lv2:enabled ;")
    message(FATAL_ERROR "Lv2Metadata: the enabled port not found last as expected in ${BUNDLE}")
endif()
math(EXPR index "${enabled_index} + 1")
set(ports "")
# In the table's order; the stereo plug-in (LINK_PORT) has Link as a port of its own, the mono
# one, where it does nothing, none.
set(port_ids ${QUELM_PARAMETER_IDS})
if(NOT LINK_PORT)
    list(REMOVE_ITEM port_ids link)
endif()
foreach(id ${port_ids})
    if(NOT dsp MATCHES "plug:${id}\n\ta lv2:Parameter ;\n\trdfs:label \"([^\"]*)\" ;\n\trdfs:range atom:(Float|Bool) ;\n(\tunits:unit units:([a-z]+) ;\n)?\tlv2:default ([-0-9.]+) ;\n\tlv2:minimum ([-0-9.]+) ;\n\tlv2:maximum ([-0-9.]+) [;.]")
        message(FATAL_ERROR "Lv2Metadata: parameter ${id} not found as expected in ${BUNDLE}")
    endif()
    set(label "${CMAKE_MATCH_1}")
    set(type "${CMAKE_MATCH_2}")
    set(unit "${CMAKE_MATCH_4}")
    set(default "${CMAKE_MATCH_5}")
    set(minimum "${CMAKE_MATCH_6}")
    set(maximum "${CMAKE_MATCH_7}")
    string(APPEND ports "\t] , [\n\t\ta lv2:InputPort , lv2:ControlPort ;\n\t\tlv2:index ${index} ;\n"
        "\t\tlv2:symbol \"${id}\" ;\n\t\tlv2:name \"${label}\" ;\n"
        "\t\tlv2:default ${default} ;\n\t\tlv2:minimum ${minimum} ;\n\t\tlv2:maximum ${maximum} ;\n")
    if(type STREQUAL "Bool")
        string(APPEND ports "\t\tlv2:portProperty lv2:toggled ;\n")
    elseif(QUELM_PARAMETER_${id}_KIND STREQUAL "choice")
        string(APPEND ports "\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n\t\tlv2:scalePoint [\n")
        set(value 0)
        foreach(choice ${QUELM_PARAMETER_${id}_CHOICES})
            if(value GREATER 0)
                string(APPEND ports "\t\t] , [\n")
            endif()
            string(APPEND ports "\t\t\trdfs:label \"${choice}\" ;\n\t\t\trdf:value ${value}\n")
            math(EXPR value "${value} + 1")
        endforeach()
        string(APPEND ports "\t\t] ;\n")
    endif()
    if(NOT unit STREQUAL "")
        string(APPEND ports "\t\tunits:unit units:${unit} ;\n")
    endif()
    math(EXPR index "${index} + 1")
endforeach()
string(REPLACE "pprop:notOnGUI ;\n\t] ;\n\topts:supportedOption" "pprop:notOnGUI ;\n${ports}\t] ;\n\topts:supportedOption" dsp "${dsp}")

# No longer patch parameters: their definitions and the lists that name them go.
string(FIND "${dsp}" "plug:amount\n\ta lv2:Parameter ;" first)
string(FIND "${dsp}" "plug:input_group_1\n" after)
if(first EQUAL -1 OR after LESS first)
    message(FATAL_ERROR "Lv2Metadata: the parameters' definitions not found as expected in ${BUNDLE}")
endif()
math(EXPR length "${after} - ${first}")
string(SUBSTRING "${dsp}" ${first} ${length} definitions)
string(REGEX MATCHALL "a lv2:Parameter " defined "${definitions}")
list(LENGTH defined count)
list(LENGTH QUELM_PARAMETER_IDS expected)
if(NOT count EQUAL expected)
    message(FATAL_ERROR "Lv2Metadata: ${count} parameter definitions where ${expected} were expected in ${BUNDLE}")
endif()
string(REPLACE "${definitions}" "" dsp "${dsp}")
foreach(list writable readable)
    string(REGEX MATCH "\tpatch:${list}\n(\t\tplug:[A-Za-z]+ ,\n)*\t\tplug:[A-Za-z]+ ;\n" block "${dsp}")
    if(block STREQUAL "")
        message(FATAL_ERROR "Lv2Metadata: patch:${list} not found as expected in ${BUNDLE}")
    endif()
    string(REPLACE "${block}" "" dsp "${dsp}")
endforeach()

file(WRITE "${BUNDLE}/dsp.ttl" "${dsp}")
file(WRITE "${BUNDLE}/manifest.ttl" "${manifest}")
file(WRITE "${BUNDLE}/ui.ttl" "${ui}")
