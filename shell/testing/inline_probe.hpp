#pragma once
// A look into a page the hosts serve: does an inline script run, does an inline style apply?
// Answers "<ran> <width>"; the hosts' policy gives "false 123px".

namespace montaro::shell::probes {

inline constexpr const char* k_inline_probe = R"(
  (() => {
    const script = document.createElement('script');
    script.textContent = 'window.inlineRan = true;';
    document.body.append(script);
    const box = document.createElement('div');
    box.setAttribute('style', 'width: 123px');
    document.body.append(box);
    return `${window.inlineRan === true} ${getComputedStyle(box).width}`;
  })())";

}  // namespace montaro::shell::probes
