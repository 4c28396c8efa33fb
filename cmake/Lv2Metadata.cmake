# SPDX-License-Identifier: MIT
# Corrects the metadata JUCE's LV2 manifest helper writes into a bundle, run right after it:
# cmake -DBUNDLE=path/to/X.lv2 -P Lv2Metadata.cmake
#   - switches become booleans (rdfs:range atom:Bool), which hosts show and automate as switches;
#     the port properties and scale points the helper gives them belong to ports, not parameters;
#   - every parameter with a unit names it in the LV2 units vocabulary; the engine choice keeps
#     its scale points without the port property;
#   - the plug-in is a doap:Project (its maintainer and release say so), the preset's program
#     property is declared, and the editor lists extension data and features where they belong.
# Symbols, URIs, ranges and defaults stay as they are: stored sessions open unchanged. Fails the
# build where the helper's output no longer looks as expected, so a change in JUCE is noticed.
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

file(READ "${BUNDLE}/dsp.ttl" dsp)
file(READ "${BUNDLE}/manifest.ttl" manifest)
file(READ "${BUNDLE}/ui.ttl" ui)

# Parameter ID, label and unit.
foreach(entry "amount|Focus|pc" "room|Room|s" "start|Start|ms" "trim|Output|db" "inGain|Input Gain|db")
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 id)
    list(GET parts 1 label)
    list(GET parts 2 unit)
    replace_once(dsp "plug:${id}\n\ta lv2:Parameter ;\n\trdfs:label \"${label}\" ;\n\trdfs:range atom:Float ;\n"
        "plug:${id}\n\ta lv2:Parameter ;\n\trdfs:label \"${label}\" ;\n\trdfs:range atom:Float ;\n\tunits:unit units:${unit} ;\n"
        "parameter ${id}")
endforeach()

foreach(entry "listen|Listen" "gainMatch|Gain Match" "bypass|Bypass")
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 id)
    list(GET parts 1 label)
    set(switch "plug:${id}\n\ta lv2:Parameter ;\n\trdfs:label \"${label}\" ;\n\trdfs:range atom:Bool ;\n\tlv2:default 0 ;\n\tlv2:minimum 0 ;\n\tlv2:maximum 1 .\n")
    # The helper's block: a float range, 0 to 1, the two port properties and the scale points
    # Off and On (no full stop in any of it until its own).
    string(REGEX MATCH "plug:${id}\n\ta lv2:Parameter ;\n\trdfs:label \"${label}\" ;\n\trdfs:range atom:Float ;\n[^.]*lv2:toggled[^.]*\\.\n" block "${dsp}")
    if(block STREQUAL "")
        message(FATAL_ERROR "Lv2Metadata: switch ${id} not found as expected in ${BUNDLE}")
    endif()
    string(REPLACE "${block}" "${switch}" dsp "${dsp}")
endforeach()

# The engine choice keeps its two scale points (hosts list them by name); the enumeration port
# property belongs to ports, and a parameter's values are its scale points' anyway.
replace_once(dsp "plug:engine\n\ta lv2:Parameter ;\n\trdfs:label \"Engine\" ;\n\trdfs:range atom:Float ;\n\tlv2:default 0 ;\n\tlv2:minimum 0 ;\n\tlv2:maximum 1\t ;\n\tlv2:portProperty lv2:enumeration ;\n"
    "plug:engine\n\ta lv2:Parameter ;\n\trdfs:label \"Engine\" ;\n\trdfs:range atom:Float ;\n\tlv2:default 0 ;\n\tlv2:minimum 0 ;\n\tlv2:maximum 1 ;\n"
    "parameter engine")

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
# a feature. Each stays listed where it is valid.
replace_once(ui "\t\tui:noUserResize ,\n" "" "the editor's extension data")
replace_once(ui "\t\topts:interface ,\n\t\topts:options ;" "\t\topts:options ;" "the editor's optional features")

file(WRITE "${BUNDLE}/dsp.ttl" "${dsp}")
file(WRITE "${BUNDLE}/manifest.ttl" "${manifest}")
file(WRITE "${BUNDLE}/ui.ttl" "${ui}")
